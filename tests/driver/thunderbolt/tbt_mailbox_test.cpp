// The mailbox against the controller model on bus 0x70: results, the number of status reads,
// the 100 ms delays between them and the simulated time, and the command register left at 0.
#include "hw_access.h"
#include "sim/devices/device_events.h"
#include "tests/support/hardware_test.h"
#include "thunderbolt/tbt_mailbox.h"

namespace sim::testing {
namespace {

// Drives the mailbox functions through tables of controller behaviours and compares what each call
// returned and what it cost. The fixture counts status reads with a bus observer, and Measure
// turns the counters, the PM timer's wait list and the simulated clock into differences for a
// single call. Each table loop first writes its case's settings into the one controller model a
// test shares, then measures, then checks that no command is left behind. The last tests call the
// poll directly and follow a controller that drops off the bus.
constexpr UINT8 kBus = 0x70;
// Each bus takes 1 MB of configuration space, so bus 0x70 starts at 0xF7000000 and this register
// is at 0xF7000548. The observer compares full addresses, while TbtMailboxPoll is given the offset
// without the 0xF0000000 base.
constexpr uint64_t kStatus = 0xF0000000 + kBus * 0x100000ULL + 0x548;
constexpr uint64_t kStatus80 = 0xF0000000 + kBus * 0x100000ULL + 0xEC;

class TbtMailboxTest : public HardwareTest {
 protected:
  void SetUp() override {
    // One timer read per simulated millisecond: a 100 ms delay is about 100 reads and ends
    // within 2 ms of its length.
    Hw.Pm.ReadCostNs = 1000000;
    Platform.Log().RecordHardware = false;
    Observer_ = Platform.Bus().AddObserver([this](const HwAccess &A) {
      if (A.Op == "mmio_read" && A.Address == kStatus) ++StatusReads;
      if (A.Op == "mmio_read" && A.Address == kStatus80) ++StatusReads80;
    });
  }
  void TearDown() override {
    // The observer captured this fixture's address, so it must go before the fixture does.
    Platform.Bus().RemoveObserver(Observer_);
    HardwareTest::TearDown();
  }

  struct Measured {
    uint64_t Reads = 0, Reads80 = 0;
    size_t Delays = 0;
    uint64_t Us = 0;
  };
  // Runs Call between two flushes of the PM timer: the first keeps earlier waits out of the
  // baseline, the second gets the call's last wait into the list before it is counted.
  template <typename F>
  Measured Measure(F Call) {
    Hw.Pm.Flush();
    StatusReads = StatusReads80 = 0;
    const size_t Waits = Hw.Pm.Waits().size();
    const uint64_t Start = Platform.NowUs();
    Call();
    Hw.Pm.Flush();
    return {StatusReads, StatusReads80, Hw.Pm.Waits().size() - Waits, Platform.NowUs() - Start};
  }
  // Allows 100 to 102 ms per delay, so 3 delays must take 300000 to 306000 us. With no delays both
  // bounds are 0: even one timer read, costing 1000 us, would fail the case.
  static void ExpectTime(const Measured &M) {
    EXPECT_GE(M.Us, M.Delays * 100000);
    EXPECT_LE(M.Us, M.Delays * 102000);
  }

  // Adds the root port and controller on first use and returns the same model afterwards. Settings
  // therefore carry over from one case to the next, and a loop must assign each one its cases
  // vary, defaults included.
  TbtControllerModel &Controller() {
    if (Controller_ == nullptr) Controller_ = &Hw.AddThunderbolt(Hw.AddRootPort(0x1C, 0, kBus, kBus));
    return *Controller_;
  }

  uint64_t StatusReads = 0, StatusReads80 = 0;

 private:
  uint64_t Observer_ = 0;
  TbtControllerModel *Controller_ = nullptr;
};

// The defaults describe a controller that answers at once. Cases name only what differs, in
// declaration order as designated initializers require; a field has an effect only if the test's
// loop copies it to the model.
struct ControllerSetup {
  uint8_t Level = 2;
  uint64_t AnswerUs = 0;
  bool Absent = false;
  bool NeverAnswers = false;  // answers after a day
  bool DoneNeverDrops = false;
  bool RefuseSet = false;
};

TEST_F(TbtMailboxTest, SecurityLevelRead) {
  struct Case {
    const char *What;
    ControllerSetup S;
    UINT8 Level;
    uint64_t Reads;  // of 0x548: until done, then until done cleared
    size_t Delays;
  };
  // An answer after 150 ms is missed by the reads at about 0 and 100 ms and seen by the third at
  // about 200 ms: 3 reads and 2 delays, then 1 read that finds done cleared.
  const Case Cases[] = {
      {"answers at once", {.Level = 2}, 2, 1 + 1, 0},
      {"done with bits 8-15 = 1", {.Level = 1, .AnswerUs = 150000}, 1, 3 + 1, 2},
      {"a level of 5 comes back as it is", {.Level = 5}, 5, 1 + 1, 0},
      {"never answers: 50 reads, 5 s", {.NeverAnswers = true}, 0xFF, 50 + 1, 50},
      {"done never drops: still the level, after 5 s more", {.Level = 1, .DoneNeverDrops = true}, 1, 1 + 50, 50},
      {"absent controller: one read per poll, no delay", {.Absent = true}, 0xFF, 1 + 1, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Controller().SecurityLevel = C.S.Level;
    // A day is far beyond the 5 s that 50 polls last, so the answer cannot arrive during the call.
    Controller().AnswerUs = C.S.NeverAnswers ? 86400000000ULL : C.S.AnswerUs;
    Controller().Absent = C.S.Absent;
    Controller().DoneNeverDrops = C.S.DoneNeverDrops;
    UINT8 Level = 0;
    const Measured M = Measure([&] { Level = TbtMailboxGetSecurityLevel(kBus); });
    EXPECT_EQ(Level, C.Level);
    if (!C.S.Absent) EXPECT_EQ(M.Reads, C.Reads);
    EXPECT_EQ(M.Delays, C.Delays);
    ExpectTime(M);
    EXPECT_EQ(Controller().CommandRegister(false), 0u);
    EXPECT_EQ(M.Reads80, 0u);
  }
}

TEST_F(TbtMailboxTest, TheLevelIsStatusBits8To15WhateverTheyHold) {
  // Every value the eight bits can hold comes back as it is: none is masked, mapped or taken
  // for a controller that did not answer (0xFF included, which is also what no answer gives).
  Controller().AnswerUs = 0;
  for (unsigned Level = 0; Level <= 0xFF; ++Level) {
    SCOPED_TRACE("status " + HexValue((Level << 8) | 1, 4));
    Controller().SecurityLevel = static_cast<uint8_t>(Level);
    const Measured M = Measure([&] { EXPECT_EQ(TbtMailboxGetSecurityLevel(kBus), Level); });
    EXPECT_EQ(M.Reads, 2u);
    EXPECT_EQ(M.Delays, 0u);
    EXPECT_EQ(Controller().CommandRegister(false), 0u);
  }
}

TEST_F(TbtMailboxTest, SecurityLevelSet) {
  struct Case {
    const char *What;
    ControllerSetup S;
    BOOLEAN Acknowledged;
    uint8_t LevelAfter;
    uint64_t Reads;
    size_t Delays;
  };
  // Setting polls up to 150 times, against 50 for reading the level. An answer after 30 ms is
  // still seen only by the second read, one full delay later. A done bit that never drops costs
  // time but does not turn the acknowledgement into a failure.
  const Case Cases[] = {
      {"acknowledged after 30 ms", {.Level = 1, .AnswerUs = 30000}, TRUE, 2, 2 + 1, 1},
      {"refused: 150 reads, 15 s", {.Level = 1, .RefuseSet = true}, FALSE, 1, 150 + 1, 150},
      {"acknowledged, done never drops: 15 s more", {.Level = 1, .DoneNeverDrops = true}, TRUE, 2, 1 + 150, 150},
      {"absent controller", {.Level = 1, .Absent = true}, FALSE, 1, 0, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Controller().SecurityLevel = C.S.Level;
    Controller().AnswerUs = C.S.AnswerUs;
    Controller().Absent = C.S.Absent;
    Controller().DoneNeverDrops = C.S.DoneNeverDrops;
    Controller().RefuseSetLevel = C.S.RefuseSet;
    BOOLEAN Acknowledged = 2;
    const Measured M = Measure([&] { Acknowledged = TbtMailboxSetSecurityLevel(2, kBus); });
    EXPECT_EQ(Acknowledged, C.Acknowledged);
    EXPECT_EQ(Controller().SecurityLevel, C.LevelAfter);
    if (!C.S.Absent) EXPECT_EQ(M.Reads, C.Reads);
    EXPECT_EQ(M.Delays, C.Delays);
    ExpectTime(M);
    EXPECT_EQ(Controller().CommandRegister(false), 0u);
  }
  // The first entry comes from the 30 ms case and shows 102.0 ms because the driver looks again
  // only after a whole delay. Both texts depend on the timer read cost chosen in SetUp; 15.16 s
  // fits the 15.0 to 15.3 s allowed for 150 delays.
  EXPECT_EQ(Device("mailbox_done").front(), "mailbox bus 0x70: set level 2 -> ack (after 102.0 ms)");
  EXPECT_EQ(Device("mailbox_unanswered").front(), "mailbox bus 0x70: set level 2 -> refused (withdrawn after 15.16 s)");
}

TEST_F(TbtMailboxTest, CommandsUseTheRegisterPairOfTheirKind) {
  struct Case {
    const char *What;
    UINT8 Command, Kind;
    ControllerSetup S;
    BOOLEAN Result;
    uint64_t Reads, Reads80;
    size_t Delays;
  };
  // Only kind 0x80 waits for done to drop, and there a bit that stays set makes the result FALSE.
  // With an answer after 250 ms, reads at about 0, 100, 200 and 300 ms give 4 reads and 3 delays.
  const Case Cases[] = {
      {"kind 0: returns once done is seen, without waiting for it to drop", 0x34, 0, {.DoneNeverDrops = true}, TRUE, 1, 0, 0},
      {"kind 1 uses the same pair", 0x34, 1, {.AnswerUs = 250000}, TRUE, 4, 0, 3},
      {"kind 0 not answered", 0x34, 0, {.NeverAnswers = true}, FALSE, 50, 0, 50},
      {"kind 0x80: done, then done dropped", 0x34, 0x80, {}, TRUE, 0, 1 + 1, 0},
      {"kind 0x80: done does not drop within 50 reads", 0x34, 0x80, {.DoneNeverDrops = true}, FALSE, 0, 1 + 50, 50},
      // The withdrawn command's done bit is clear at once, but it never came: not answered.
      {"kind 0x80 not answered", 0x34, 0x80, {.NeverAnswers = true}, FALSE, 0, 50 + 1, 50},
      {"kind 0x80, absent controller", 0x34, 0x80, {.Absent = true}, FALSE, 0, 0, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Controller().AnswerUs = C.S.NeverAnswers ? 86400000000ULL : C.S.AnswerUs;
    Controller().Absent = C.S.Absent;
    Controller().DoneNeverDrops = C.S.DoneNeverDrops;
    // A controller answers on the pair of its kind only, so a command on the other pair
    // goes unanswered.
    Controller().Pair54C = C.Kind != 0x80;
    Controller().PairF0 = C.Kind == 0x80;
    BOOLEAN Result = 2;
    const Measured M = Measure([&] { Result = TbtMailboxSendCommand(C.Command, C.Kind, kBus); });
    EXPECT_EQ(Result, C.Result);
    if (!C.S.Absent) {
      EXPECT_EQ(M.Reads, C.Reads);
      EXPECT_EQ(M.Reads80, C.Reads80);
    }
    EXPECT_EQ(M.Delays, C.Delays);
    ExpectTime(M);
    EXPECT_EQ(Controller().CommandRegister(false), 0u);
    EXPECT_EQ(Controller().CommandRegister(true), 0u);
  }
  EXPECT_EQ(Device("mailbox_command").front(), "mailbox bus 0x70: get security level");
}

// An absent device reads as all ones, which also has the done bit set. The poll waits for done
// here, so it must recognise 0xFFFFFFFF first or it would report success.
TEST_F(TbtMailboxTest, AbsentControllerEndsEveryPollAfterOneReadWithoutDelay) {
  Controller().Absent = true;
  UINT32 Last = 0;
  const Measured M = Measure([&] { EXPECT_FALSE(TbtMailboxPoll(kBus * 0x100000 + 0x548, 50, TRUE, &Last)); });
  EXPECT_EQ(Last, 0xFFFFFFFFu);
  EXPECT_EQ(M.Delays, 0u);
  EXPECT_EQ(M.Us, 0u);
}

// The last read is followed by a delay too, hence 3 of each. The command is sent outside Measure
// so its own read is not counted, and kind 0 returns without waiting for done to drop. Last holds
// level 3 in bits 8-15 and done in bit 0: 0x301.
TEST_F(TbtMailboxTest, PollMakesCountReadsEachFollowedByADelay) {
  Controller().SecurityLevel = 3;
  Controller().DoneNeverDrops = true;
  TbtMailboxSendCommand(0x34, 0, kBus);  // done is set and stays set
  UINT32 Last = 0;
  const Measured M = Measure([&] { EXPECT_FALSE(TbtMailboxPoll(kBus * 0x100000 + 0x548, 3, FALSE, &Last)); });
  EXPECT_EQ(M.Reads, 3u);
  EXPECT_EQ(M.Delays, 3u);
  EXPECT_EQ(Last, 0x301u);
  ExpectTime(M);
}

// The controller is gone from 50 ms to 1050 ms after the command, so the checks at about 0, 60 and
// 1060 ms find it present, absent and back. Offset 0x04 is the PCI command register, which reads
// 0xFFFF when no device responds. The trace shows 0x39, the 0x38 passed in with bit 0 set.
TEST_F(TbtMailboxTest, FollowUpCommandMakesTheControllerLeaveAndReturn) {
  Controller().AnswerUs = 0;
  Controller().LeaveAfterUs = 50000;
  Controller().AbsentForUs = 1000000;
  EXPECT_TRUE(TbtMailboxSendCommand(0x38, 0, kBus));
  const uint64_t Command = 0xF0000000 + kBus * 0x100000ULL + 0x04;
  EXPECT_NE(MmioRead16(Command), 0xFFFF);
  Platform.AdvanceUs(60000);
  EXPECT_EQ(MmioRead16(Command), 0xFFFF);
  Platform.AdvanceUs(1000000);
  EXPECT_NE(MmioRead16(Command), 0xFFFF);
  EXPECT_EQ(Device("mailbox_done").front(), "mailbox bus 0x70: command 0x39 -> ack (after 0 us)");
}

}  // namespace
}  // namespace sim::testing
