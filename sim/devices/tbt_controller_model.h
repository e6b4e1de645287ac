// A Thunderbolt controller's upstream function, answering as device 0, function 0 of the bus
// behind its root port: command register (16 bits at 0x04), revision and class (32 bits at
// 0x08), and the mailbox in both register pairs, command 0x54C / status 0x548 and command 0xF0 /
// status 0xEC, all 32 bits.
//
// Writing a command with bit 0 set starts it; AnswerUs later the status shows done (bit 0) with
// the result in bits 8-15. Writing 0 withdraws it; DropUs later done clears (never, with
// DoneNeverDrops). Commands: 0x35 reads the security level; 0x37 + level × 0x100 sets it (never
// acknowledged with RefuseSetLevel); 0x39 is acknowledged and then the controller leaves the
// bus LeaveAfterUs after the answer and returns AbsentForUs later. With a power source the
// controller is on the bus only while that source is on, from PowerOnUs after it came on.
//
// What a controller may do that the driver must not assume away: answer only on the register
// pairs it has (the 0x54C/0x548 pair by default; the 0xF0/0xEC pair is the kind-0x80
// controllers'); answer its vendor and device id IdEarlyUs before the rest of its space while
// it comes up; and have its root port's bus numbers changed by the platform, once the first
// mailbox command after it first came on the bus is withdrawn (BusesAfterProbe) or when it is back
// from the reset that follows command 0x39 (BusesAfterReturn; 0 and 0: the numbers are lost).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/devices/pci_express_model.h"

namespace sim {

class TbtControllerModel : public PciFunction {
 public:
  TbtControllerModel(HardwareContext &P, std::string Name);

  // ---- settings ----
  uint8_t SecurityLevel = 1;
  uint64_t AnswerUs = 20000;
  uint64_t DropUs = 0;
  bool DoneNeverDrops = false;
  bool RefuseSetLevel = false;
  uint64_t LeaveAfterUs = 50000;
  uint64_t AbsentForUs = 1000000;
  bool Absent = false;
  // When the controller's power came on (simulated µs), or nothing while it is off; none set:
  // always powered.
  std::function<std::optional<uint64_t>()> PoweredSince;
  uint64_t PowerOnUs = 300000;
  uint64_t IdEarlyUs = 0;
  bool Pair54C = true;   // has the 0x54C/0x548 pair
  bool PairF0 = false;   // has the 0xF0/0xEC pair
  std::optional<std::pair<uint8_t, uint8_t>> BusesAfterProbe;
  std::optional<std::pair<uint8_t, uint8_t>> BusesAfterReturn;
  PciRootPort *Port = nullptr;  // the root port it is behind, for the renumberings
  // The force-power pad PoweredSince follows and the level that powers it, for reports.
  std::optional<uint32_t> PowerPad;
  bool PowerLevel = true;

  bool Present() override;
  bool Answers(uint32_t Offset) override;
  // ---- observation ----
  struct Pair {
    uint32_t Command = 0;
    bool Started = false;
    uint64_t StartUs = 0;
    bool Done = false;
    uint32_t Data = 0;
    bool Withdrawn = false;
    uint64_t WithdrawUs = 0;
    uint64_t StatusReads = 0;
  };
  const Pair &Mailbox(bool Kind80) const { return Pairs_[Kind80 ? 1 : 0]; }
  uint32_t CommandRegister(bool Kind80) const { return Pairs_[Kind80 ? 1 : 0].Command; }
  uint64_t StatusReads(bool Kind80) const { return Pairs_[Kind80 ? 1 : 0].StatusReads; }

 private:
  uint32_t ReadStatus(int Pair);
  bool HasPair(int Pair) const { return Pair == 0 ? Pair54C : PairF0; }
  bool Powered(uint64_t OnForUs) const;
  void Renumber(const std::pair<uint8_t, uint8_t> &Buses, const std::string &When);
  void WriteCommand(int Pair, uint32_t Value);
  void Sync(int Pair);
  std::string Label(int Pair) const;
  std::string CommandText(uint32_t Command) const;

  std::array<Pair, 2> Pairs_{};
  std::optional<uint64_t> LeaveAtUs_;
  bool WasPresent_ = true;
  bool Probed_ = false;  // a mailbox command was withdrawn since it came onto the bus
  bool RenumberedAfterProbe_ = false;
};

}  // namespace sim
