// The PCH as the platform code sees it: the LPC bridge's device id (00:1F.0, register 0x02, 16
// bits), the private configuration window at 0xFD000000 (register r of the unit with sideband
// port p at 0xFD000000 + p × 0x10000 + r, 32-bit accesses only) with the GPIO communities and
// the root-port controllers' function maps, and the P2SB bridge (00:1F.1) with its sideband
// message interface.
//
// GPIO pads follow the hardware's rules: the host may write only the pads it owns; a pad whose
// TX lock is set keeps its output whatever DW0 write comes; TX-lock registers read through the
// window but take writes only as sideband messages (opcode 0x13), a write through the window
// is dropped and is a misuse. A pad's sampled input (DW0 bit 1) follows its output unless an
// external level is set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/pch_gpio_layout.h"
#include "sim/devices/pci_express_model.h"
#include "sim/devices/hardware_context.h"

namespace sim {

struct SidebandMessage {
  uint8_t Port = 0;
  uint32_t Offset = 0;  // register, with the upper 16 bits from 0xDC
  uint8_t Opcode = 0;
  uint32_t Data = 0;
  uint16_t Routing = 0;       // 0xDA when the message was posted
  uint16_t StatusWritten = 0;  // 0xD8 as last written before the start bit
  uint16_t StartWritten = 0;   // 0xD8 as written with the start bit
  uint8_t Response = 0;
};

// The P2SB bridge: vendor id (16 bits at 0x00) and the sideband registers 0xD0 (32, target),
// 0xD4 (32, data), 0xD8 (16: busy 0, response 2-1, opcode 15-8), 0xDA (16, routing), 0xDC (32,
// upper offset). Setting bit 0 of 0xD8 posts a message; it completes after BusyReads further
// reads of 0xD8 with busy set.
class P2sbBridge : public PciFunction {
 public:
  using Executor = std::function<uint8_t(const SidebandMessage &)>;
  P2sbBridge(HardwareContext &P, Executor Execute);
  bool Hidden = false;              // not visible: reads all ones, as the vendor id 0xFFFF
  uint32_t InitialBusyReads = 0;    // another user's message is still in flight for this many reads
  uint32_t BusyReads = 1;
  bool AlwaysBusy = false;          // busy never clears, not even before a message is posted
  bool NeverCompletes = false;      // a posted message keeps busy set
  std::optional<uint8_t> ForcedResponse;
  bool Present() override { return !Hidden; }
  // 0xD8 as another user left it (response and other bits of an earlier message).
  void SetStatus(uint16_t Status) { Status_ = static_cast<uint16_t>(Status & ~1u); }
  const std::vector<SidebandMessage> &Messages() const { return Messages_; }
  uint64_t StatusReads() const { return StatusReads_; }

 private:
  uint32_t ReadStatus();
  void WriteStatus(uint32_t Value);

  Executor Execute_;
  uint16_t Status_ = 0;
  bool Posted_ = false;
  uint32_t BusyLeft_ = 0;
  uint64_t StatusReads_ = 0;
  std::vector<SidebandMessage> Messages_;
};

class PchModel {
 public:
  static constexpr uint64_t kPcrBase = 0xFD000000;
  static constexpr uint64_t kPcrSize = 0x1000000;

  struct Pad {
    std::string Name;  // "GPP_B5"
    uint32_t Id = 0;
    uint8_t Port = 0;
    uint16_t Dw0Register = 0;
    uint32_t Dw0 = 0x44000200;   // bit 0 TX state, bit 1 RX state (read-only)
    std::array<uint32_t, 3> Dw{};  // dwords 1 to 3
    uint8_t Ownership = 0;       // 0 = host
    bool TxLocked = false;
    std::optional<bool> ExternalInput;
    uint64_t TxSinceUs = 0;      // when the output last changed
    bool Tx() const { return (Dw0 & 1) != 0; }
  };

  PchModel(HardwareContext &P, PciExpressModel &Pci);
  PchModel(const PchModel &) = delete;
  PchModel &operator=(const PchModel &) = delete;

  // Sets the LPC device id and lays out the GPIO communities of its series (pads reset).
  void SetLpcDeviceId(uint16_t DeviceId);
  uint16_t LpcDeviceId() const;
  bool SeriesB() const { return SeriesB_; }
  uint64_t LpcDeviceIdReads() const { return LpcReads_; }

  // Pads by id (chipset id of the series, group index, pad number); throws for an unknown id.
  Pad &PadById(uint32_t Id);
  std::vector<Pad> &Pads() { return Pads_; }
  void SetAllOwnership(uint8_t Ownership);
  // Called after a pad's output changed.
  std::vector<std::function<void(const Pad &)>> OnTxChange;

  // Register 0x0000 of root-port controllers 0 to 5 (ports 0x80 to 0x85): 4 bits per port.
  std::array<uint32_t, 6> RootPortFunctionMap{0x3210, 0x3210, 0x3210, 0x3210, 0x3210, 0x3210};

  P2sbBridge &P2sb() { return *P2sb_; }

 private:
  enum class Kind { Ownership, PadDword, TxLock, RootPortMap };
  struct RegisterRef {
    Kind What;
    size_t Group;   // index in the layout, or the controller
    size_t Index;   // register within the group, or the pad's index in Pads_
    unsigned Dword;
  };
  void Layout();
  const RegisterRef *Find(uint8_t Port, uint32_t Register) const;
  std::vector<Pad *> PadsOf(const RegisterRef &R);
  uint64_t ReadPcr(uint64_t Offset, unsigned Width);
  void WritePcr(uint64_t Offset, unsigned Width, uint64_t Value);
  void WriteDw0(Pad &Pad, uint32_t Value);
  uint8_t Sideband(const SidebandMessage &M);
  std::string Where(uint8_t Port, uint32_t Register) const;

  HardwareContext &P_;
  std::shared_ptr<PciFunction> Lpc_;
  std::shared_ptr<P2sbBridge> P2sb_;
  bool SeriesB_ = false;
  uint64_t LpcReads_ = 0;
  std::vector<Pad> Pads_;
  std::vector<size_t> GroupFirstPad_;
  std::map<uint32_t, RegisterRef> Registers_;  // port × 0x10000 + register
};

}  // namespace sim
