/*
 * Simulates a counter derived from the simulated clock and an enable register, both claimed as I/O
 * ports on the bus. A timer read samples the counter, charges the read's cost to the clock, then
 * folds the value into the open wait. A wait starts with a placeholder trace event, which Flush
 * later rewrites as the summary. The bus observer, FlushAll and the read limit are what trigger
 * that Flush.
 */
#include "sim/devices/acpi_pm_model.h"

#include <set>

#include "sim/devices/device_events.h"

namespace sim {
namespace {

// Raw pointers, not owned: the constructor inserts each model and the destructor erases it.
std::set<AcpiPmModel *> &Live() {
  static std::set<AcpiPmModel *> Models;
  return Models;
}

constexpr const char *kTimerName = "PM timer";
constexpr const char *kPm1Name = "PM1 enable";

std::string WaitText(const AcpiPmModel::Wait &W) {
  if (W.Ticks() == 0 && W.Reads > 1) {
    return std::string(kTimerName) + ": value " + HexValue(W.Last) + " did not change over " + std::to_string(W.Reads) +
           " reads (" + DurationText(W.Us()) + ")";
  }
  return std::string(kTimerName) + ": waited " + DurationText(W.Us()) + ", " + std::to_string(W.Ticks()) + " ticks (" +
         HexValue(W.First, 6) + " -> " + HexValue(W.Last, 6) + ") over " + std::to_string(W.Reads) + " reads";
}

}  // namespace

AcpiPmModel::AcpiPmModel(HardwareContext &P) : P_(P) {
  HwDevice Timer;
  Timer.Name = kTimerName;
  Timer.Decoded = true;
  Timer.Recorded = &RecordReads;
  Timer.Read = [this](uint64_t Offset, unsigned Width) { return ReadTimer(Offset, Width); };
  Timer.Write = [this](uint64_t, unsigned, uint64_t) { RecordMisuse(P_, kTimerName, "write to the read-only timer"); };
  P.Bus().Claim(Space::Io, kTimerPort, 4, std::move(Timer));

  HwDevice Enable;
  Enable.Name = kPm1Name;
  Enable.Decoded = true;
  Enable.Read = [this](uint64_t Offset, unsigned Width) -> uint64_t {
    if (Offset != 0 || Width != 2) RecordMisuse(P_, kPm1Name, std::to_string(8 * Width) + "-bit read; the register is 16 bits");
    return Pm1Enable;
  };
  Enable.Write = [this](uint64_t Offset, unsigned Width, uint64_t Value) {
    // A wrong access leaves the register as it was, whereas a wrong read is reported and still
    // answered.
    if (Offset != 0 || Width != 2) {
      RecordMisuse(P_, kPm1Name, std::to_string(8 * Width) + "-bit write; the register is 16 bits");
      return;
    }
    Pm1Enable = static_cast<uint16_t>(Value);
    RecordDevice(P_, kPm1Name, "pm1_enable",
                 std::string(kPm1Name) + " = " + HexValue(Pm1Enable, 4) + " (power-button event " +
                     ((Pm1Enable & kPowerButtonEnable) ? "enabled)" : "disabled)"),
                 {{"value", Pm1Enable}});
  };
  P.Bus().Claim(Space::Io, kPm1EnablePort, 2, std::move(Enable));
  Live().insert(this);
  Observer_ = P.Bus().AddObserver([this](const HwAccess &A) {
    // The timer's own read is exempt, or each poll would end the wait it belongs to.
    if (Open_ && !(A.Op == "io_read" && A.Address == kTimerPort)) Flush();
  });
}

AcpiPmModel::~AcpiPmModel() {
  // The observer captures this, so it must go before the model does.
  P_.Bus().RemoveObserver(Observer_);
  Live().erase(this);
}

void AcpiPmModel::FlushAll() {
  for (AcpiPmModel *Model : Live()) Model->Flush();
}

void AcpiPmModel::Flush() {
  if (!Open_) return;
  Open_ = false;
  // If the log has become shorter than the stored index, the wait stays in Waits_ but no summary
  // is written.
  if (SummaryEvent_ >= P_.Log().Events().size()) return;
  const Wait &W = Waits_.back();
  TraceEvent &E = P_.Log().EventAt(SummaryEvent_);
  E.Text = WaitText(W);
  E.Data = {{"op", "pm_timer_wait"}, {"device", kTimerName}, {"reads", W.Reads}, {"ticks", W.Ticks()},
            {"us", W.Us()}, {"first", W.First}, {"last", W.Last}, {"longest_unchanged", W.LongestUnchanged}};
}

uint64_t AcpiPmModel::NowNs() const { return P_.NowUs() * 1000 + SubUsNs_; }

uint32_t AcpiPmModel::ValueAt(uint64_t Ns) const {
  // The parity is taken before NoteRead counts the read, so the first read gives StuckValue itself
  // and the second has bit 0 flipped.
  if (StuckValue) return Flickers && (TimerReads_ & 1) != 0 ? *StuckValue ^ 1 : *StuckValue;
  if (StopsAtUs && Ns > *StopsAtUs * 1000) Ns = *StopsAtUs * 1000;
  // Whole seconds and the remainder are scaled apart because Ns * kFrequencyHz would overflow 64
  // bits after about 86 minutes. For 1.5 s this gives 3579545 + 1789772 = 5369317 ticks.
  const uint64_t Ticks = (Ns / 1000000000) * kFrequencyHz + (Ns % 1000000000) * kFrequencyHz / 1000000000;
  return static_cast<uint32_t>((StartValue + Ticks) & 0xFFFFFF);
}

uint64_t AcpiPmModel::ReadTimer(uint64_t Offset, unsigned Width) {
  if (Offset != 0 || Width != 4) RecordMisuse(P_, kTimerName, std::to_string(8 * Width) + "-bit read; the timer is read as 32 bits");
  const uint64_t StartNs = NowNs();
  const uint32_t Value = Absent ? 0xFFFFFFFF : ValueAt(StartNs);
  // The clock takes whole microseconds, so the rest is carried over. At 300 ns a read, the fourth
  // read reaches 1200, advances the clock by 1 us and keeps 200.
  if (!Absent) SubUsNs_ += ReadCostNs;
  P_.AdvanceUs(SubUsNs_ / 1000);
  SubUsNs_ %= 1000;
  NoteRead(Value, StartNs);
  const uint64_t Shift = 8 * Offset;
  // Offset 2 gives the upper half of the value; the guard avoids shifting a 32-bit value by 32 or
  // more, which is undefined.
  return Shift >= 32 ? 0 : Value >> Shift;
}

// Must run after the clock has moved, since NowNs() here is taken as the end of the read.
void AcpiPmModel::NoteRead(uint32_t Value, uint64_t StartNs) {
  ++TimerReads_;
  if (!Open_) {
    Waits_.push_back(Wait{StartNs, NowNs(), Value, Value, 1, 0});
    Unchanged_ = 0;
    Open_ = true;
    RecordDevice(P_, kTimerName, "pm_timer_wait", std::string(kTimerName) + ": wait");
    SummaryEvent_ = P_.Log().Events().size() - 1;
    return;
  }
  Wait &W = Waits_.back();
  // Values 5, 5, 5, 6 make this 0, 1, 2, 0, so LongestUnchanged becomes 2.
  Unchanged_ = Value == W.Last ? Unchanged_ + 1 : 0;
  W.LongestUnchanged = std::max(W.LongestUnchanged, Unchanged_);
  W.Last = Value;
  W.EndNs = NowNs();
  ++W.Reads;
  if (W.Reads > ReadLimit) {
    // Flushed before the throw so that the summary of the endless wait is in the trace.
    Flush();
    throw BootStopped("PM timer read " + std::to_string(W.Reads) + " times in one wait (" + DurationText(W.Us()) +
                             "): a wait that does not end");
  }
}

}  // namespace sim
