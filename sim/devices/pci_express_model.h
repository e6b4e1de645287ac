// The PCI Express configuration window at 0xF0000000 (register r of bus b, device d, function
// f at 0xF0000000 + b × 0x100000 + d × 0x8000 + f × 0x1000 + r), with configuration spaces of
// functions on bus 0 and root ports whose secondary and subordinate bus numbers decide where
// the device behind them (device 0, function 0 of the secondary bus) answers.
//
// A function that is not there, or not present, reads all ones and drops writes. A function
// may declare registers with their width: any other access that touches one of them is a
// misuse, as is an unaligned access; the rest of its space is plain bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/hardware_context.h"

namespace sim {

struct PciLocation {
  uint8_t Bus = 0, Device = 0, Function = 0;
};
std::string PciLocationText(const PciLocation &L);  // "00:1C.0"

class PciFunction {
 public:
  PciFunction(HardwareContext &P, std::string Name);
  virtual ~PciFunction() = default;
  PciFunction(const PciFunction &) = delete;
  PciFunction &operator=(const PciFunction &) = delete;

  const std::string &Name() const { return Name_; }
  virtual bool Present() { return true; }
  // Whether a read of the register at Offset is answered; by default whenever the function is
  // present (a function coming up may answer some registers before the others).
  virtual bool Answers(uint32_t Offset) {
    (void)Offset;
    return Present();
  }
  uint32_t Read(const PciLocation &At, uint32_t Offset, unsigned Width);
  void Write(const PciLocation &At, uint32_t Offset, unsigned Width, uint32_t Value);
  // The space's bytes, for set-up and checks; nothing is recorded.
  void Poke(uint32_t Offset, unsigned Width, uint32_t Value);
  uint32_t Peek(uint32_t Offset, unsigned Width) const;

 protected:
  using ReadHandler = std::function<uint32_t()>;
  using WriteHandler = std::function<void(uint32_t)>;
  // A register of exactly Width bytes at Offset. Without a read handler it reads its bytes;
  // without a write handler a write stores them, unless the register is read-only (a write
  // is then a misuse and dropped).
  void DefineRegister(uint32_t Offset, unsigned Width, std::string Name, bool ReadOnly, ReadHandler Read = nullptr,
                      WriteHandler Write = nullptr);
  // Where the access being served came from.
  const PciLocation &Location() const { return Location_; }
  HardwareContext &P_;

 private:
  struct Register {
    unsigned Width;
    std::string Name;
    bool ReadOnly;
    ReadHandler Read;
    WriteHandler Write;
  };
  const std::pair<const uint32_t, Register> *Overlapping(uint32_t Offset, unsigned Width) const;
  bool Checked(const std::pair<const uint32_t, Register> *R, uint32_t Offset, unsigned Width, const char *What);

  std::string Name_;
  std::array<uint8_t, 4096> Space_{};
  std::map<uint32_t, Register> Registers_;
  PciLocation Location_;
};

// A PCI Express root port: vendor and device id (32 bits at 0x00), secondary and subordinate
// bus numbers (8 bits at 0x19 and 0x1A), and the function behind it.
class PciRootPort : public PciFunction {
 public:
  PciRootPort(HardwareContext &P, PciLocation At, uint32_t VendorDeviceId = 0x9D388086);
  const PciLocation &At() const { return At_; }
  uint8_t SecondaryBus() const { return static_cast<uint8_t>(Peek(0x19, 1)); }
  uint8_t SubordinateBus() const { return static_cast<uint8_t>(Peek(0x1A, 1)); }
  void SetBuses(uint8_t Secondary, uint8_t Subordinate);
  std::shared_ptr<PciFunction> Downstream;
  bool Absent = false;  // the port itself does not answer
  bool Present() override { return !Absent; }

 private:
  PciLocation At_;
};

class PciExpressModel {
 public:
  static constexpr uint64_t kBase = 0xF0000000;
  static constexpr uint64_t kSize = 0x10000000;

  explicit PciExpressModel(HardwareContext &P);
  PciExpressModel(const PciExpressModel &) = delete;
  PciExpressModel &operator=(const PciExpressModel &) = delete;

  // A function on bus 0.
  void Attach(uint8_t Device, uint8_t Function, std::shared_ptr<PciFunction> F);
  std::shared_ptr<PciRootPort> AddRootPort(uint8_t Device, uint8_t Function, uint32_t VendorDeviceId = 0x9D388086);
  PciRootPort *RootPort(uint8_t Device, uint8_t Function) const;
  // The function that answers at a location now, or NULL.
  PciFunction *Find(const PciLocation &L) const;
  static uint64_t Address(const PciLocation &L, uint32_t Register);

 private:
  uint64_t Read(uint64_t Offset, unsigned Width);
  void Write(uint64_t Offset, unsigned Width, uint64_t Value);
  bool Valid(uint64_t Offset, unsigned Width, const char *What);

  HardwareContext &P_;
  std::map<uint16_t, std::shared_ptr<PciFunction>> Bus0_;  // device × 8 + function
  std::vector<std::shared_ptr<PciRootPort>> RootPorts_;
};

}  // namespace sim
