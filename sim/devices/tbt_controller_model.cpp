#include "sim/devices/tbt_controller_model.h"

#include "sim/devices/device_events.h"

namespace sim {
namespace {

// Index 0 is the 0x54C/0x548 pair and index 1 the 0xF0/0xEC pair, here, in kStatusRegister and in
// Pairs_.
constexpr uint32_t kCommandRegister[2] = {0x54C, 0xF0};
constexpr uint32_t kStatusRegister[2] = {0x548, 0xEC};
constexpr uint32_t kGetLevel = 0x35;
constexpr uint32_t kSetLevel = 0x37;
constexpr uint32_t kLeaveAndReturn = 0x39;

}  // namespace

TbtControllerModel::TbtControllerModel(HardwareContext &P, std::string Name) : PciFunction(P, std::move(Name)) {
  Poke(0x00, 4, 0x15EB8086);
  Poke(0x04, 2, 0x0006);
  Poke(0x08, 4, 0x06040006);
  DefineRegister(0x00, 4, "vendor and device id", true);
  DefineRegister(0x04, 2, "command register", false);
  DefineRegister(0x08, 4, "revision and class code", true);
  for (int Pair = 0; Pair < 2; ++Pair) {
    DefineRegister(kStatusRegister[Pair], 4, "mailbox status", true, [this, Pair] { return ReadStatus(Pair); });
    DefineRegister(kCommandRegister[Pair], 4, "mailbox command", false, [this, Pair] { return Pairs_[Pair].Command; },
                   [this, Pair](uint32_t Value) { WriteCommand(Pair, Value); });
  }
}

std::string TbtControllerModel::Label(int Pair) const {
  return "mailbox bus " + HexValue(Location().Bus, 2) + (Pair == 1 ? " (0xF0/0xEC)" : "");
}

std::string TbtControllerModel::CommandText(uint32_t Command) const {
  if (Command == kGetLevel) return "get security level";
  if ((Command & 0xFF) == kSetLevel) return "set level " + std::to_string((Command >> 8) & 0xFF);
  if (Command == kLeaveAndReturn) return "command 0x39";
  return "command " + HexValue(Command, 2);
}

bool TbtControllerModel::Powered(uint64_t OnForUs) const {
  if (!PoweredSince) return true;
  const std::optional<uint64_t> Since = PoweredSince();
  // A source that returns nothing means off. With power on at 1000000 and OnForUs 300000, this
  // turns true at 1300000.
  return Since && P_.NowUs() >= *Since + OnForUs;
}

void TbtControllerModel::Renumber(const std::pair<uint8_t, uint8_t> &Buses, const std::string &When) {
  if (Port == nullptr) return;
  Port->SetBuses(Buses.first, Buses.second);
  RecordDevice(P_, Port->Name(), "root_port_renumbered",
               Port->Name() + ": " + When + ", the platform sets its buses to " + HexValue(Buses.first, 2) + "-" +
                   HexValue(Buses.second, 2),
               {{"secondary", Buses.first}, {"subordinate", Buses.second}});
}

bool TbtControllerModel::Present() {
  bool Now = !Absent;
  const uint64_t T = P_.NowUs();
  bool Returned = false;
  if (LeaveAtUs_ && T >= *LeaveAtUs_) {
    // With the default times, an answer noticed at 100000 sets LeaveAtUs_ to 150000: the
    // controller is away from then until just before 1150000, and the first call from 1150000 on
    // brings it back.
    if (T < *LeaveAtUs_ + AbsentForUs) {
      Now = false;
    } else {
      LeaveAtUs_.reset();
      // If nothing called Present during the absence, no transition has cleared the mailboxes yet,
      // so the return does it.
      Pairs_ = {};
      Returned = true;
    }
  }
  if (!Powered(PowerOnUs)) Now = false;
  if (Now != WasPresent_) {
    WasPresent_ = Now;
    if (!Now) Pairs_ = {};
    // The first answered command after each recorded arrival counts as the probe again, but
    // RenumberedAfterProbe_ stays set.
    if (Now) Probed_ = false;
    RecordDevice(P_, Name(), Now ? "tbt_present" : "tbt_absent", Name() + (Now ? " is on the bus" : " is off the bus"));
  }
  // The access that found it back is answered through the numbers it came by; the next one
  // meets the platform's new numbers.
  if (Now && Returned && BusesAfterReturn) Renumber(*BusesAfterReturn, "the controller is back from its reset");
  return Now;
}

bool TbtControllerModel::Answers(uint32_t Offset) {
  if (Present()) return true;
  // Coming up: the id answers before the rest of the space.
  return Offset < 4 && IdEarlyUs != 0 && !Absent && !LeaveAtUs_ && Powered(PowerOnUs > IdEarlyUs ? PowerOnUs - IdEarlyUs : 0);
}

void TbtControllerModel::Sync(int Index) {
  Pair &M = Pairs_[Index];
  const uint64_t T = P_.NowUs();
  const bool Refused = (M.Command & 0xFF) == kSetLevel && RefuseSetLevel;
  // The answer takes effect at the first Sync at or after its due time, so the delay reported
  // below can exceed AnswerUs. A refused set-level command stays not done until it is withdrawn.
  if (M.Started && !M.Withdrawn && !M.Done && !Refused && T >= M.StartUs + AnswerUs) {
    M.Done = true;
    std::string Result = "ack";
    if (M.Command == kGetLevel) {
      M.Data = SecurityLevel;
      Result = std::to_string(SecurityLevel);
    } else if ((M.Command & 0xFF) == kSetLevel) {
      // The level is the second byte of the command: 0x237 sets level 2.
      SecurityLevel = static_cast<uint8_t>(M.Command >> 8);
    } else if (M.Command == kLeaveAndReturn) {
      LeaveAtUs_ = T + LeaveAfterUs;
    }
    RecordDevice(P_, Name(), "mailbox_done", Label(Index) + ": " + CommandText(M.Command) + " -> " + Result + " (after " +
                                                 DurationText(T - M.StartUs) + ")",
                 {{"bus", Location().Bus}, {"command", M.Command}, {"data", M.Data}});
  }
  // This follows the answer step and needs a withdrawn command. With DropUs 0, done clears within
  // the very write of 0 that withdraws it.
  if (M.Withdrawn && M.Done && !DoneNeverDrops && T >= M.WithdrawUs + DropUs) {
    M.Done = false;
    M.Data = 0;
  }
}

uint32_t TbtControllerModel::ReadStatus(int Index) {
  if (!HasPair(Index)) return Peek(kStatusRegister[Index], 4);  // plain bytes: never done
  Pair &M = Pairs_[Index];
  ++M.StatusReads;
  Sync(Index);
  // A finished read of level 1 gives 0x101; a finished set-level command carries no data and gives
  // 1.
  return (M.Data << 8) | (M.Done ? 1u : 0u);
}

void TbtControllerModel::WriteCommand(int Index, uint32_t Value) {
  if (!HasPair(Index)) {
    Poke(kCommandRegister[Index], 4, Value);
    if (Value != 0) {
      RecordDevice(P_, Name(), "mailbox_no_pair",
                   Label(Index) + ": command " + HexValue(Value) + " on a register pair this controller does not have; no answer",
                   {{"bus", Location().Bus}, {"command", Value}});
    }
    return;
  }
  Pair &M = Pairs_[Index];
  // An answer that fell due before this write is applied first, so a withdrawal that comes after
  // the due time is not reported as unanswered.
  Sync(Index);
  if (Value == 0) {
    // This is taken before the reset below, since clearing Started and the second Sync can both
    // destroy the evidence that the command was answered.
    const bool FirstAnswered = M.Started && M.Done && !Probed_;
    if (M.Started && !M.Done && !M.Withdrawn) {
      RecordDevice(P_, Name(), "mailbox_unanswered",
                   Label(Index) + ": " + CommandText(M.Command) + " -> " +
                       ((M.Command & 0xFF) == kSetLevel ? "refused" : "no answer") + " (withdrawn after " +
                       DurationText(P_.NowUs() - M.StartUs) + ")",
                   {{"bus", Location().Bus}, {"command", M.Command}});
    } else {
      RecordDevice(P_, Name(), "mailbox_withdraw", Label(Index) + ": command withdrawn", {{"bus", Location().Bus}});
    }
    M.Command = 0;
    M.Started = false;
    M.Withdrawn = true;
    M.WithdrawUs = P_.NowUs();
    Sync(Index);
    if (FirstAnswered) {
      Probed_ = true;
      if (BusesAfterProbe && !RenumberedAfterProbe_) Renumber(*BusesAfterProbe, "the controller answered its first command");
      // The flag is set even when no new numbers are configured, so only the first answered and
      // withdrawn command can lead to this renumbering.
      RenumberedAfterProbe_ = true;
    }
    return;
  }
  if ((Value & 1u) == 0) {
    RecordMisuse(P_, Name(), "mailbox command " + HexValue(Value) + " without the start bit");
    return;
  }
  if (M.Started && !M.Withdrawn) RecordMisuse(P_, Name(), "mailbox command " + HexValue(Value) + " over one not withdrawn");
  // Everything from the previous command is dropped, so its result cannot pass for the new one's;
  // only the count of status reads carries over.
  M = Pair{Value, true, P_.NowUs(), false, 0, false, 0, M.StatusReads};
  RecordDevice(P_, Name(), "mailbox_command", Label(Index) + ": " + CommandText(Value), {{"bus", Location().Bus}, {"command", Value}});
  // With AnswerUs 0 the command is answered here, before any status read.
  Sync(Index);
}

}  // namespace sim
