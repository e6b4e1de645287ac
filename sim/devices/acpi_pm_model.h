// The ACPI power-management block at ports 0x1800: the PM timer at 0x1808 (24-bit, counting at
// 3 579 545 Hz from the simulated clock, read as 32 bits) and the PM1 enable register at 0x1802
// (16 bits, bit 8 = power-button event).
//
// Reading the timer lets simulated time move on by ReadCostNs (a port read takes time), so a
// busy wait on it ends; the timer's value follows the clock to the nanosecond, also across
// Stall. Each run of back-to-back timer reads (nothing else reached the bus in between) is one
// wait, kept in Waits() and summarised in one "device" trace event, which is written when the
// wait ends (the next other access, or Flush). A run longer than ReadLimit reads throws: a wait
// that never ends fails the test instead of hanging it.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "sim/devices/hardware_context.h"

namespace sim {

class AcpiPmModel {
 public:
  static constexpr uint16_t kPm1EnablePort = 0x1802;
  static constexpr uint16_t kTimerPort = 0x1808;
  static constexpr uint64_t kFrequencyHz = 3579545;
  static constexpr uint16_t kPowerButtonEnable = 0x0100;

  explicit AcpiPmModel(HardwareContext &P);
  ~AcpiPmModel();
  AcpiPmModel(const AcpiPmModel &) = delete;
  AcpiPmModel &operator=(const AcpiPmModel &) = delete;

  // ---- settings ----
  uint32_t StartValue = 0;      // the counter at simulated time 0
  uint64_t ReadCostNs = 1000;   // simulated time one timer read takes
  std::optional<uint32_t> StuckValue;  // a broken timer: every read gives this value
  bool Flickers = false;               // with StuckValue: every other read has bit 0 flipped
  std::optional<uint64_t> StopsAtUs;   // the counter stops at this simulated time
  bool Absent = false;                 // nothing answers: reads give all ones and take no time
  uint64_t ReadLimit = 10'000'000;     // reads in one wait before the model calls it a hang
  bool RecordReads = true;             // false: the trace keeps the wait summaries, not each read
  uint16_t Pm1Enable = kPowerButtonEnable;

  // ---- observation ----
  struct Wait {
    uint64_t StartNs = 0, EndNs = 0;  // first read, and the end of the last one
    uint32_t First = 0, Last = 0;     // values read
    uint64_t Reads = 0;
    uint64_t LongestUnchanged = 0;    // longest run of reads equal to the one before
    uint32_t Ticks() const { return (Last - First) & 0xFFFFFF; }
    uint64_t Us() const { return (EndNs - StartNs) / 1000; }
  };
  const std::vector<Wait> &Waits() const { return Waits_; }
  uint64_t TimerReads() const { return TimerReads_; }
  // The value a read would give at simulated time NowNs (nanoseconds).
  uint32_t ValueAt(uint64_t NowNs) const;
  uint64_t NowNs() const;
  // Ends the current wait and writes its trace event (for a wait that is the last access).
  void Flush();
  // Flush on every model that exists.
  static void FlushAll();

 private:
  uint64_t ReadTimer(uint64_t Offset, unsigned Width);
  void NoteRead(uint32_t Value, uint64_t StartNs);

  HardwareContext &P_;
  uint64_t SubUsNs_ = 0;  // time the timer reads took beyond whole microseconds
  uint64_t TimerReads_ = 0;
  uint64_t Observer_ = 0;
  bool Open_ = false;
  size_t SummaryEvent_ = ~size_t{0};
  uint64_t Unchanged_ = 0;
  std::vector<Wait> Waits_;
};

}  // namespace sim
