// PM-timer delays against the timer model: the tick arithmetic and the chunking (checked by
// the ticks between the first and the last read of each wait), 24-bit wrap-around, and the
// bound that ends a delay on a timer that does not count.
#include "platform_hw/pm_timer.h"
#include "tests/support/hardware_test.h"

namespace sim::testing {
namespace {

class PmTimerTest : public HardwareTest {
 protected:
  // Long waits are many timer reads: the model's own record of them is enough.
  void SetUp() override { Platform.Log().RecordHardware = false; }

  // Runs Call and returns the one wait it made.
  template <typename F>
  AcpiPmModel::Wait OneWait(F Call) {
    Hw.Pm.Flush();
    const size_t Before = Hw.Pm.Waits().size();
    Call();
    Hw.Pm.Flush();
    EXPECT_EQ(Hw.Pm.Waits().size(), Before + 1);
    return Hw.Pm.Waits().back();
  }
};

TEST_F(PmTimerTest, DelayWaitsUntilTheTimerHasPassedTheTicksOfTheDelay) {
  // Each chunk waits from its own first read until the timer shows target + 1: with reads
  // faster than a tick (279 ns) the last read of a one-chunk delay is exactly ticks + 1 after
  // the first. With slower reads every chunk may overshoot by a read and each fresh read adds
  // one, so the time lies between ticks + chunks and ticks + chunks × (2 reads + 1) + 1 read.
  struct Case {
    const char *What;
    uint64_t Us;      // a PmTimerDelayUs call, or ~0 for PmTimerDelayTicks(Ticks)
    uint32_t Ticks;   // the ticks the delay must wait
    uint32_t Chunks;
    uint32_t Start;   // counter at time 0
    uint64_t ReadCostNs;
  };
  constexpr uint64_t ByTicks = ~0ULL;
  const Case Cases[] = {
      {"0 us: one chunk of 0 ticks, ends at the next increment", 0, 0, 1, 0x1234, 200},
      {"30 us are 107 ticks", 30, 107, 1, 0, 200},
      // 88 us are 314.99996 ticks: the shortest delay that a frequency one hertz too high
      // (315.000048) would lengthen by a tick.
      {"88 us are 314 ticks, not 315", 88, 314, 1, 0, 200},
      {"100 000 us are 357 954 ticks", 100000, 357954, 1, 0, 250},
      {"30 us across the 24-bit wrap", 30, 107, 1, 0xFFFFC0, 200},
      // A read held up for 1.5 s (an SMI, say) passes the target by more than a quarter of the
      // counter's range; the end test still sees it, up to half the range.
      {"30 us with a read that takes 1.5 s: two reads", 30, 107, 1, 0, 1500000000},
      {"0x3FFFFF ticks are one chunk", ByTicks, 0x3FFFFF, 1, 0, 100000},
      {"0x400000 ticks: a chunk of 0, then a full one", ByTicks, 0x400000, 2, 0, 100000},
      {"0xC00005 ticks: 5, then three full chunks, across the wrap", ByTicks, 0xC00005, 4, 0xFFFFF0, 100000},
      {"0xFFFFFFFF ticks: 1023 full chunks after the first", ByTicks, 0xFFFFFFFF, 1024, 0, 10000000},
      {"2 000 000 000 us: the quotient cut to 32 bits", 2000000000, 0xAAB70B50, 683, 0, 10000000},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Hw.Pm.StartValue = C.Start;
    Hw.Pm.ReadCostNs = C.ReadCostNs;
    const AcpiPmModel::Wait W = OneWait([&] {
      if (C.Us == ByTicks) {
        PmTimerDelayTicks(C.Ticks);
      } else {
        EXPECT_EQ(PmTimerDelayUs(C.Us), C.Us);
      }
    });
    const uint64_t PerRead = (C.ReadCostNs * AcpiPmModel::kFrequencyHz + 999999999) / 1000000000;
    const uint64_t Elapsed = (W.EndNs - W.StartNs) * AcpiPmModel::kFrequencyHz / 1000000000;
    EXPECT_GE(Elapsed + 1, uint64_t{C.Ticks} + C.Chunks);
    EXPECT_LE(Elapsed, uint64_t{C.Ticks} + C.Chunks * (2 * PerRead + 1) + PerRead);
    if (C.ReadCostNs < 279 && C.Chunks == 1) EXPECT_EQ(W.Ticks(), C.Ticks + 1u);
    if (PerRead > 2 * (uint64_t{C.Ticks} + 1)) EXPECT_EQ(W.Reads, 2u);  // the first read after the target ends it
    EXPECT_LE(W.LongestUnchanged, 2u);
  }
}

TEST_F(PmTimerTest, ThirtyMicrosecondsTakeThirtyMicrosecondsOfSimulatedTime) {
  Hw.Pm.ReadCostNs = 1000;
  const uint64_t Start = Platform.NowUs();
  PmTimerDelayUs(30);
  EXPECT_GE(Platform.NowUs() - Start, 30u);
  EXPECT_LE(Platform.NowUs() - Start, 32u);
}

TEST_F(PmTimerTest, AWorkingTimerNeverMeetsTheBounds) {
  // Reads 56 times faster than the timer ticks (5 ns each, faster than any port read): each
  // value repeats about 56 times, far from the unchanged bound, the reads stay below the bound
  // per tick, and the delay lasts its full length.
  Hw.Pm.ReadCostNs = 5;
  const AcpiPmModel::Wait W = OneWait([] { PmTimerDelayUs(30); });
  EXPECT_EQ(W.Ticks(), 108u);
  EXPECT_GE(W.LongestUnchanged, 50u);
  EXPECT_LT(W.LongestUnchanged, PM_TIMER_UNCHANGED_READ_LIMIT / 10);
  EXPECT_LT(W.Reads, 107u * PM_TIMER_READS_PER_TICK_LIMIT);
}

TEST_F(PmTimerTest, AStoppedCounterWhoseLowBitFlickersEndsTheDelayAtTheReadBound) {
  // 0x123456, 0x123457, 0x123456, ...: never unchanged, never at the target.
  Hw.Pm.StuckValue = 0x123456;
  Hw.Pm.Flickers = true;
  Hw.Pm.ReadCostNs = 1000;
  const AcpiPmModel::Wait W = OneWait([] { EXPECT_EQ(PmTimerDelayUs(30), 30u); });
  EXPECT_EQ(W.LongestUnchanged, 0u);
  // 30 us are 107 ticks: the first read and at most 4096 + 107 x 64 more.
  EXPECT_EQ(W.Reads, 1 + PM_TIMER_UNCHANGED_READ_LIMIT + 107u * PM_TIMER_READS_PER_TICK_LIMIT);
}

TEST_F(PmTimerTest, ADelayOnATimerThatDoesNotCountEndsAfterTheBound) {
  struct Case {
    const char *What;
    std::optional<uint32_t> Stuck;
    std::optional<uint64_t> StopsAtUs;
    uint64_t Us;
    uint64_t ExpectedReads;
  };
  const Case Cases[] = {
      {"reads all ones", 0xFFFFFFFF, std::nullopt, 30, 1 + PM_TIMER_UNCHANGED_READ_LIMIT},
      {"stuck at a value", 0x00123456, std::nullopt, 100000, 1 + PM_TIMER_UNCHANGED_READ_LIMIT},
      {"stuck, delay of 0", 0x00123456, std::nullopt, 0, 1 + PM_TIMER_UNCHANGED_READ_LIMIT},
      // 0x1000000 ticks are four chunks; the delay ends with the first stuck one.
      {"stuck, several chunks", 0x00000000, std::nullopt, 5000000, 1 + PM_TIMER_UNCHANGED_READ_LIMIT},
  };
  Hw.Pm.ReadCostNs = 1000;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Hw.Pm.StuckValue = C.Stuck;
    const uint64_t Start = Platform.NowUs();
    const AcpiPmModel::Wait W = OneWait([&] { EXPECT_EQ(PmTimerDelayUs(C.Us), C.Us); });
    EXPECT_EQ(W.Reads, C.ExpectedReads);
    EXPECT_EQ(Platform.NowUs() - Start, C.ExpectedReads);  // 1 us per read
  }
}

TEST_F(PmTimerTest, ATimerThatStopsMidwayEndsTheDelayOneBoundLater) {
  Hw.Pm.ReadCostNs = 1000;
  Hw.Pm.StopsAtUs = 40000;
  const AcpiPmModel::Wait W = OneWait([] { PmTimerDelayUs(100000); });
  // Counting for 40 ms (one read per us), then 4096 unchanged reads.
  EXPECT_NEAR(static_cast<double>(W.Us()), 40000.0 + PM_TIMER_UNCHANGED_READ_LIMIT, 3.0);
}

TEST_F(PmTimerTest, AbsentTimerReadsAllOnesAndTheDelayStillEnds) {
  // A platform without the timer (nothing answers at the port, as on the virtual machine).
  Platform.Log().RecordHardware = true;
  Platform.Bus().Claim(Space::Io, AcpiPmModel::kTimerPort, 4, HwDevice{"nothing", nullptr, nullptr, false});
  PmTimerDelayUs(100000);
  size_t Reads = 0;
  for (const TraceEvent &E : Platform.Log().Ops("hw", "io_read")) Reads += E.Data["address"] == AcpiPmModel::kTimerPort;
  EXPECT_EQ(Reads, 1 + PM_TIMER_UNCHANGED_READ_LIMIT);
}

}  // namespace
}  // namespace sim::testing
