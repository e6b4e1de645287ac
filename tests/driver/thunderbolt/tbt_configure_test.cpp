// The controller configuration against the device models: every path of a controller's step
// with the platform changes it makes in order (the restorations last, in their order), the
// platform as found afterwards, the status and level, and the time its waits cost.
#include <cctype>

#include "platform_guids.h"
#include "tests/driver/thunderbolt/tbt_platform.h"
#include "thunderbolt/tbt_configure.h"
#include "thunderbolt/tbt_presence.h"

namespace sim::testing {
namespace {

class TbtConfigureTest : public TbtPlatformTest {
 public:
  struct Result {
    EFI_STATUS Status;
    UINT8 Level;
    BOOLEAN Changed;
  };
  Result Configure(UINT8 Desired) {
    Publish();
    Start = Platform.NowUs();
    Result R{0, Desired, 0xEE};
    R.Status = TbtConfigureControllers(&R.Level, &R.Changed);
    return R;
  }
  // The simulated time since Configure began is the stalls plus the 100 ms poll delays, with
  // the small change the timer reads and EC handshakes add.
  void ExpectTime(uint64_t StallUs, size_t PollDelays) {
    EXPECT_EQ(StalledUs(), StallUs);
    EXPECT_EQ(MailboxPollDelays(), PollDelays);
    const uint64_t Mandated = StallUs + PollDelays * 100000;
    const uint64_t Took = Platform.NowUs() - Start;
    EXPECT_GE(Took, Mandated);
    EXPECT_LE(Took, Mandated + PollDelays * 500 + 5000);
  }
  uint64_t Start = 0;
};

// Controller 0 alone (controller 1 disabled), desired level 2, controller at level 1.
const std::vector<std::string> kPowerAndBus = {"pad GPP_B5 = 1", "00:1C.4 secondary = 0x70", "00:1C.4 subordinate = 0x70"};
const std::vector<std::string> kChangeFlags = {"PM1 = 0x0021", "EC = 0x12"};
const std::vector<std::string> kRestoreFlags = {"PM1 = 0x0121", "EC = 0x02"};
const std::vector<std::string> kRestoreBus = {"00:1C.4 secondary = 0x00", "00:1C.4 subordinate = 0x00"};
const std::vector<std::string> kPadBack = {"pad GPP_B5 = 0"};

std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> Parts) {
  std::vector<std::string> Out;
  for (const auto &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

struct StepCase {
  const char *What;
  std::function<void(TbtConfigureTest &)> Arrange;
  UINT8 Desired;
  EFI_STATUS Status;
  UINT8 Level;
  BOOLEAN Changed;
  std::vector<std::string> Changes;
  uint64_t StallUs;
  size_t PollDelays;
  std::vector<uint32_t> PadsHighAfter;
};

TBT_PRINT_CASE(StepCase)
class TbtStepTest : public TbtConfigureTest, public ::testing::WithParamInterface<StepCase> {};

// Presence: power-on takes 300 ms, seen at the third 100 ms sample. A change: leaving takes
// 50 ms (5 stalls), returning 1 s (100 stalls). The pad back: absent at the first sample.
const StepCase kStepCases[] = {
    {"a change from level 1 to 2", nullptr, 2, EFI_SUCCESS, 2, 1,
     Cat({kPowerAndBus, kChangeFlags, kRestoreFlags, kRestoreBus, kPadBack}), 300000 + 50000 + 1000000 + 100000, 5, {}},
    {"already at the desired level", nullptr, 1, EFI_SUCCESS, 1, 0, Cat({kPowerAndBus, kRestoreBus, kPadBack}),
     300000 + 100000, 2, {}},
    {"a first read of 5 counts as 0xFF and is changed",
     [](TbtConfigureTest &T) { T.Ctrl0->SecurityLevel = 5; }, 2, EFI_SUCCESS, 2, 1,
     Cat({kPowerAndBus, kChangeFlags, kRestoreFlags, kRestoreBus, kPadBack}), 1450000, 5, {}},
    {"a first read of exactly 3 counts as 0xFF: a desired 0xFF equals it",
     [](TbtConfigureTest &T) { T.Ctrl0->SecurityLevel = 3; }, 0xFF, EFI_SUCCESS, 0xFF, 0,
     Cat({kPowerAndBus, kRestoreBus, kPadBack}), 400000, 2, {}},
    {"a desired level of 3 is sent unvalidated", nullptr, 3, EFI_SUCCESS, 3, 1,
     Cat({kPowerAndBus, kChangeFlags, kRestoreFlags, kRestoreBus, kPadBack}), 1450000, 5, {}},
    {"a desired 0xFF equals a first read of 5", [](TbtConfigureTest &T) { T.Ctrl0->SecurityLevel = 5; }, 0xFF,
     EFI_SUCCESS, 0xFF, 0, Cat({kPowerAndBus, kRestoreBus, kPadBack}), 400000, 2, {}},
    // Root port not located: nothing disconnected, the pad driven back without a presence wait,
    // for the step never learnt the controller's bus.
    {"root-port number 0", [](TbtConfigureTest &T) { T.Info[0].Number = 0; }, 2, EFI_DEVICE_ERROR, 0xFF, 0,
     {"pad GPP_B5 = 1", "pad GPP_B5 = 0"}, 0, 0, {}},
    {"root-port number beyond its kind (kind 2, number 4)",
     [](TbtConfigureTest &T) { T.Info[0] = {2, 4, TbtPlatformTest::kPad0, 1}; }, 2, EFI_DEVICE_ERROR, 0xFF, 0,
     {"pad GPP_B5 = 1", "pad GPP_B5 = 0"}, 0, 0, {}},
    {"PCH root-port number 25", [](TbtConfigureTest &T) { T.Info[0].Number = 25; }, 2, EFI_DEVICE_ERROR, 0xFF, 0,
     {"pad GPP_B5 = 1", "pad GPP_B5 = 0"}, 0, 0, {}},
    {"a root-port kind of 3", [](TbtConfigureTest &T) { T.Info[0].Kind = 3; }, 2, EFI_DEVICE_ERROR, 0xFF, 0,
     {"pad GPP_B5 = 1", "pad GPP_B5 = 0"}, 0, 0, {}},
    {"the root port reads all ones", [](TbtConfigureTest &T) { T.Port0->Absent = true; }, 2, EFI_DEVICE_ERROR, 0xFF, 0,
     {"pad GPP_B5 = 1", "pad GPP_B5 = 0"}, 0, 0, {}},
    {"the controller never appears", [](TbtConfigureTest &T) { T.Ctrl0->Absent = true; }, 2, EFI_TIMEOUT, 0xFF, 0,
     Cat({kPowerAndBus, kRestoreBus, kPadBack}), 1000000 + 100000, 0, {}},
    {"a presence time-out of 99 ms", [](TbtConfigureTest &T) { T.PutSetup({{"TbtPresenceTimeoutMs", 99}, {"TbtController0Enable", 1}}); },
     2, EFI_TIMEOUT, 0xFF, 0, Cat({kPowerAndBus, kRestoreBus, kPadBack}), 0, 0, {}},
    {"a presence time-out of 0", [](TbtConfigureTest &T) { T.PutSetup({{"TbtController0Enable", 1}}); }, 2, EFI_TIMEOUT,
     0xFF, 0, Cat({kPowerAndBus, kRestoreBus, kPadBack}), 0, 0, {}},
    {"the command register reads 0xFFFF for 500 x 10 ms", [](TbtConfigureTest &T) { T.Ctrl0->Poke(0x04, 2, 0xFFFF); }, 2,
     EFI_DEVICE_ERROR, 0xFF, 0, Cat({kPowerAndBus, kRestoreBus, kPadBack}), 300000 + 5000000 + 100000, 0, {}},
    {"the probe is not answered (50 polls)", [](TbtConfigureTest &T) { T.Ctrl0->AnswerUs = 60000000; }, 2,
     EFI_DEVICE_ERROR, 0xFF, 0, Cat({kPowerAndBus, kRestoreBus, kPadBack}), 400000, 50, {}},
    {"the set command is not acknowledged (150 polls)", [](TbtConfigureTest &T) { T.Ctrl0->RefuseSetLevel = true; }, 2,
     EFI_WRITE_PROTECTED, 1, 0, Cat({kPowerAndBus, kChangeFlags, kRestoreFlags, kRestoreBus, kPadBack}), 400000, 152, {}},
    {"the controller is not back within 500 x 10 ms", [](TbtConfigureTest &T) { T.Ctrl0->AbsentForUs = 10000000; }, 2,
     EFI_DEVICE_ERROR, 1, 0, Cat({kPowerAndBus, kChangeFlags, kRestoreFlags, kRestoreBus, kPadBack}),
     300000 + 50000 + 5000000 + 100000, 4, {}},
    {"the level read back differs",
     [](TbtConfigureTest &T) { T.OnMailboxCommand(0x39, [&T] { T.Ctrl0->SecurityLevel = 1; }); }, 2, EFI_DEVICE_ERROR, 1, 0,
     Cat({kPowerAndBus, kChangeFlags, kRestoreFlags, kRestoreBus, kPadBack}), 1450000, 5, {}},
    {"the read-back is not answered: 0xFF as it comes",
     [](TbtConfigureTest &T) {
       auto Returned = std::make_shared<bool>(false);
       T.OnMailboxCommand(0x39, [Returned] { *Returned = true; });
       T.OnMailboxCommand(0x35, [&T, Returned] {
         if (*Returned) T.Ctrl0->AnswerUs = 60000000;
       });
     },
     2, EFI_DEVICE_ERROR,
     0xFF, 0, Cat({kPowerAndBus, kChangeFlags, kRestoreFlags, kRestoreBus, kPadBack}), 1450000, 54, {}},
    // Force-power levels: 0 powers the controller with the pad low, and its presence wait waits
    // for absence; a pad already at the force-power level stays; 2 leaves the pad alone until
    // the end drives it low.
    {"ForcePowerLevel 0, pad found high",
     [](TbtConfigureTest &T) {
       T.Info[0].ForcePowerLevel = 0;
       T.Hw.Pch.PadById(TbtPlatformTest::kPad0).Dw0 |= 1;
       T.Ctrl0->PoweredSince = [&T]() -> std::optional<uint64_t> {
         const auto &Pad = T.Hw.Pch.PadById(TbtPlatformTest::kPad0);
         return Pad.Tx() ? std::nullopt : std::optional<uint64_t>(Pad.TxSinceUs);
       };
     },
     1, EFI_SUCCESS, 1, 0,
     {"pad GPP_B5 = 0", "00:1C.4 secondary = 0x70", "00:1C.4 subordinate = 0x70", "00:1C.4 secondary = 0x00",
      "00:1C.4 subordinate = 0x00", "pad GPP_B5 = 1"},
     100000 + 200000 + 1000000, 2, {TbtPlatformTest::kPad0}},
    {"ForcePowerLevel 1, pad found high: it stays",
     [](TbtConfigureTest &T) {
       T.Hw.Pch.PadById(TbtPlatformTest::kPad0).Dw0 |= 1;
       T.Platform.AdvanceUs(1000000);
     },
     1, EFI_SUCCESS, 1, 0, Cat({kPowerAndBus, kRestoreBus}), 100000, 2, {TbtPlatformTest::kPad0}},
    {"ForcePowerLevel 2: the pad is driven only at the end, low",
     [](TbtConfigureTest &T) {
       T.Info[0].ForcePowerLevel = 2;
       T.Hw.Pch.PadById(TbtPlatformTest::kPad0).Dw0 |= 1;
       T.Platform.AdvanceUs(1000000);
     },
     1, EFI_SUCCESS, 1, 0, Cat({{"00:1C.4 secondary = 0x70", "00:1C.4 subordinate = 0x70"}, kRestoreBus, kPadBack}),
     100000 + 100000, 2, {}},
    {"a pad another agent owns is not driven", [](TbtConfigureTest &T) { T.Hw.Pch.PadById(TbtPlatformTest::kPad0).Ownership = 1; }, 1,
     EFI_TIMEOUT, 0xFF, 0, Cat({{"00:1C.4 secondary = 0x70", "00:1C.4 subordinate = 0x70"}, kRestoreBus}),
     1000000 + 100000, 0, {}},
    // The initial level is the pad's sampled input, not its output, and only of a pad the host
    // owns: a pad whose input reads high is at the force-power level and stays; one another
    // agent owns counts as low whatever it reads, so the end waits for the controller to go.
    {"the pad's input reads high while its output is low: left as found",
     [](TbtConfigureTest &T) { T.Hw.Pch.PadById(TbtPlatformTest::kPad0).ExternalInput = true; }, 1, EFI_SUCCESS, 1, 0,
     Cat({kPowerAndBus, kRestoreBus}), 300000, 2, {TbtPlatformTest::kPad0}},
    {"another agent's pad reading high counts as low",
     [](TbtConfigureTest &T) {
       auto &Pad = T.Hw.Pch.PadById(TbtPlatformTest::kPad0);
       Pad.Ownership = 1;
       Pad.ExternalInput = true;
     },
     1, EFI_TIMEOUT, 0xFF, 0, Cat({{"00:1C.4 secondary = 0x70", "00:1C.4 subordinate = 0x70"}, kRestoreBus}),
     1000000 + 100000, 0, {}},
    // The platform may renumber the root port: once the controller answered the probe (the bus
    // is read again), and when it is back from its reset (lost numbers: bus 0x70 is lent again).
    {"the root port is renumbered after the probe",
     [](TbtConfigureTest &T) { T.Ctrl0->BusesAfterProbe = std::pair<uint8_t, uint8_t>{0x06, 0x06}; }, 2, EFI_SUCCESS, 2, 1,
     Cat({kPowerAndBus, kChangeFlags, kRestoreFlags, kRestoreBus, kPadBack}), 1450000, 5, {}},
    {"the root port loses its numbers across the reset",
     [](TbtConfigureTest &T) { T.Ctrl0->BusesAfterReturn = std::pair<uint8_t, uint8_t>{0, 0}; }, 2, EFI_SUCCESS, 2, 1,
     Cat({kPowerAndBus, kChangeFlags, {"00:1C.4 secondary = 0x70", "00:1C.4 subordinate = 0x70"}, kRestoreFlags, kRestoreBus,
          kPadBack}),
     1450000, 5, {}},
    // Presence is the revision and class register answering, not the id, which a controller
    // coming up answers first.
    {"the id answers before the rest of the controller",
     [](TbtConfigureTest &T) {
       T.Ctrl0->PowerOnUs = 250000;
       T.Ctrl0->IdEarlyUs = 250000;
     },
     1, EFI_SUCCESS, 1, 0, Cat({kPowerAndBus, kRestoreBus, kPadBack}), 300000 + 100000, 2, {}},
};

TEST_P(TbtStepTest, EachPathRestoresThePlatformInOrder) {
  const StepCase &C = GetParam();
  PutSetup({{"TbtPresenceTimeoutMs", 1000}, {"TbtController0Enable", 1}});
  if (C.Arrange) C.Arrange(*this);
  const Result R = Configure(C.Desired);
  EXPECT_EQ(R.Status, C.Status);
  EXPECT_EQ(R.Level, C.Level);
  EXPECT_EQ(R.Changed, C.Changed);
  EXPECT_EQ(PlatformChanges(), C.Changes);
  ExpectTime(C.StallUs, C.PollDelays);
  ExpectAsFound(C.PadsHighAfter);
  EXPECT_EQ(Ctrl0->CommandRegister(false), 0u);  // no command left standing
  // A set command carries the desired level as it was given.
  for (const TraceEvent &E : Platform.Log().Ops("device", "mailbox_command")) {
    const uint32_t Command = E.Data["command"];
    if ((Command & 0xFF) == 0x37) EXPECT_EQ(Command, 0x37u + C.Desired * 0x100u);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, TbtStepTest, ::testing::ValuesIn(kStepCases), CaseName<StepCase>);

}  // namespace
}  // namespace sim::testing

namespace sim::testing {
namespace {

TEST_F(TbtConfigureTest, PresenceWaitSamplesEvery100MsAfterTheFirst100Ms) {
  struct Case {
    const char *What;
    UINTN TimeoutMs;
    BOOLEAN Present;
    bool Powered;
    EFI_STATUS Expected;
    uint64_t StallUs;
  };
  const Case Cases[] = {
      {"a time-out of 0", 0, TRUE, true, EFI_TIMEOUT, 0},
      {"a time-out of 99 ms", 99, TRUE, true, EFI_TIMEOUT, 0},
      {"present at the first sample", 100, TRUE, true, EFI_SUCCESS, 100000},
      {"absent for 250 ms: two samples", 250, TRUE, false, EFI_TIMEOUT, 200000},
      {"waiting for absence on an absent bus", 1000, FALSE, false, EFI_SUCCESS, 100000},
      {"waiting for absence of a present controller", 300, FALSE, true, EFI_TIMEOUT, 300000},
  };
  Port1->SetBuses(0x3A, 0x6F);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Ctrl1->PoweredSince = nullptr;
    Ctrl1->Absent = !C.Powered;
    Platform.Log().Clear();
    EXPECT_EQ(TbtWaitForDevicePresence(0x3A, C.TimeoutMs, C.Present), C.Expected);
    EXPECT_EQ(StalledUs(), C.StallUs);
  }
}

TEST_F(TbtConfigureTest, DisconnectsBelowTheRootPortBeforeDrivingThePad) {
  PutSetup({{"TbtPresenceTimeoutMs", 1000}, {"TbtController0Enable", 1}});
  Hw.Pch.PadById(kPad0).Dw0 |= 1;  // powered at enumeration, so the PCI bus driver found it
  Port0->SetBuses(0x05, 0x05);
  Platform.AdvanceUs(1000000);
  Configure(1);
  std::vector<std::string> Order;
  for (const TraceEvent &E : Platform.Log().Events()) {
    if (E.Kind == "connect" && E.Data.value("op", "") == "disconnect") Order.push_back(E.Data["device"]);
    if (E.Kind == "device" && E.Data.value("op", "") == "gpio_dw0") Order.push_back("pad");
  }
  EXPECT_EQ(Order, (std::vector<std::string>{"PciRoot(0x0)/Pci(0x1C,0x4)", "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)", "pad"}));
}

// Each case runs in a process of its own: the controller HOB, once found, is kept for the life
// of the driver.
struct EntryCase {
  const char *What;
  std::function<void(TbtConfigureTest &)> Arrange;
  bool Hob;
  EFI_STATUS Status;
  UINT8 Level;  // the desired level 2 left as it was, or what was reported
};
TBT_PRINT_CASE(EntryCase)
class TbtEntryTest : public TbtConfigureTest, public ::testing::WithParamInterface<EntryCase> {};

const EntryCase kEntryCases[] = {
    {"Setup unreadable", [](TbtConfigureTest &T) { T.Platform.Variables().Erase(kSetupName, gSetupVariableGuid); }, true,
     EFI_NOT_FOUND, 0xFF},
    {"Setup larger than 1458 bytes",
     [](TbtConfigureTest &T) { T.Platform.Variables().Put(kSetupName, gSetupVariableGuid, 3, std::vector<uint8_t>(1459, 1)); },
     true, EFI_BUFFER_TOO_SMALL, 0xFF},
    {"no controller HOB", nullptr, false, EFI_NOT_FOUND, 2},
    {"no HOB list", [](TbtConfigureTest &T) { T.HobList = false; }, true, EFI_NOT_FOUND, 2},
    {"both controllers disabled", [](TbtConfigureTest &T) { T.PutSetup({{"TbtPresenceTimeoutMs", 1000}}); }, true, EFI_SUCCESS,
     0xFF},
    {"a Setup that ends before the enables",
     [](TbtConfigureTest &T) { T.Platform.Variables().Put(kSetupName, gSetupVariableGuid, 3, std::vector<uint8_t>(1286, 1)); },
     true, EFI_SUCCESS, 0xFF},
};

TEST_P(TbtEntryTest, TouchesNoHardware) {
  const EntryCase &C = GetParam();
  if (!C.Hob) Info.clear();
  if (C.Arrange) C.Arrange(*this);
  const Result R = Configure(2);
  EXPECT_EQ(R.Status, C.Status);
  EXPECT_EQ(R.Level, C.Level);
  EXPECT_EQ(R.Changed, 0);
  EXPECT_TRUE(Platform.Log().OfKind("device").empty());
  EXPECT_TRUE(Platform.Log().OfKind("hw").empty());
}

INSTANTIATE_TEST_SUITE_P(Entry, TbtEntryTest, ::testing::ValuesIn(kEntryCases), CaseName<EntryCase>);

struct PairCase {
  const char *What;
  bool Enable1;
  std::function<void(TbtConfigureTest &)> Arrange;
  EFI_STATUS Status;
  UINT8 Level;
  BOOLEAN Changed;
};
TBT_PRINT_CASE(PairCase)
class TbtPairTest : public TbtConfigureTest, public ::testing::WithParamInterface<PairCase> {};

// Controller 0 at level 1, controller 1 at level 2; desired 2.
const PairCase kPairCases[] = {
    {"0 changes, 1 already matches", true, nullptr, EFI_SUCCESS, 2, 1},
    {"0 fails, 1 succeeds", true, [](TbtConfigureTest &T) { T.Ctrl0->Absent = true; }, EFI_SUCCESS, 2, 0},
    {"0 fails, 1 disabled: 0's error", false, [](TbtConfigureTest &T) { T.Ctrl0->Absent = true; }, EFI_TIMEOUT, 0xFF, 0},
    {"0 changes, 1 fails: the last one's error", true,
     [](TbtConfigureTest &T) {
       T.Ctrl1->SecurityLevel = 0;
       T.Ctrl1->RefuseSetLevel = true;
     },
     EFI_WRITE_PROTECTED, 0, 1},
    {"1 reads 5 and fails: the level is the last read", true,
     [](TbtConfigureTest &T) {
       T.Ctrl1->SecurityLevel = 5;
       T.Ctrl1->RefuseSetLevel = true;
     },
     EFI_WRITE_PROTECTED, 0xFF, 1},
};

TEST_P(TbtPairTest, LastConfiguredControllerGivesTheStatus) {
  const PairCase &C = GetParam();
  PutSetup({{"TbtPresenceTimeoutMs", 1000}, {"TbtController0Enable", 1}, {"TbtController1Enable", C.Enable1 ? 1 : 0}});
  if (C.Arrange) C.Arrange(*this);
  const Result R = Configure(2);
  EXPECT_EQ(R.Status, C.Status);
  EXPECT_EQ(R.Level, C.Level);
  EXPECT_EQ(R.Changed, C.Changed);
  ExpectAsFound();
}

INSTANTIATE_TEST_SUITE_P(Pair, TbtPairTest, ::testing::ValuesIn(kPairCases), CaseName<PairCase>);

TEST_F(TbtConfigureTest, TheHobIsLookedUpOnceAndKept) {
  PutSetup({{"TbtPresenceTimeoutMs", 1000}});  // both disabled: only the HOB matters
  EXPECT_EQ(Configure(2).Status, EFI_SUCCESS);
  // The configuration table loses its HOB list; the HOB found on the first call still serves.
  Platform.RemoveConfigurationTable(gEfiHobListGuid);
  UINT8 Level = 2;
  BOOLEAN Changed = 0;
  EXPECT_EQ(TbtConfigureControllers(&Level, &Changed), EFI_SUCCESS);
  EXPECT_EQ(Level, 0xFF);
}

// The notice is on the screen before the long part begins: before the power-button event is
// disabled and the EC flag raised.
TEST_F(TbtConfigureTest, TheProgressNoticeComesBeforeThePowerButtonIsDisabled) {
  PutSetup({{"TbtPresenceTimeoutMs", 1000}, {"TbtController0Enable", 1}});
  ASSERT_EQ(Configure(2).Changed, 1);
  std::vector<std::string> Order;
  for (const TraceEvent &E : Platform.Log().Events()) {
    const std::string Op = E.Data.value("op", "");
    if (E.Kind == "screen" && Op == "output") Order.push_back("notice");
    if (E.Kind == "device" && (Op == "pm1_enable" || Op == "ec_write")) Order.push_back(Op);
  }
  ASSERT_GE(Order.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(Order.begin(), Order.begin() + 4),
            (std::vector<std::string>{"notice", "notice", "pm1_enable", "ec_write"}));
}

// The read-modify-writes of a change own one bit each: PM1 enable bit 8, EC register 0x01 bit
// 4 and the force-power pad's DW0 bit 0 (its output); every other bit is written back as it was
// read, and the bytes around the root port's bus numbers (primary bus 0x18, secondary latency
// timer 0x1B) are not written at all. Each row finds those other bits all set or all clear;
// the end of the step sets bit 8 and clears bit 4 whatever they were found at. Controller 0
// alone, changed from level 1 to 2.
struct KeptBitsCase {
  const char *What;
  uint16_t Pm1;
  uint8_t Ec;
  uint32_t Dw0;    // the pad's DW0 as found, output low
  uint8_t Around;  // root-port bytes 0x18 and 0x1B
  std::vector<std::string> Writes;
  uint16_t Pm1After;
  uint8_t EcAfter;
};
TBT_PRINT_CASE(KeptBitsCase)
class TbtKeptBitsTest : public TbtConfigureTest, public ::testing::WithParamInterface<KeptBitsCase> {
 public:
  // The values the read-modify-writes wrote, in order: "PM1 = 0xFEFF", "EC = 0x12",
  // "DW0 = 0x44000201".
  std::vector<std::string> Writes() const {
    std::vector<std::string> Out;
    for (const TraceEvent &E : Platform.Log().OfKind("device")) {
      const std::string Op = E.Data.value("op", "");
      if (Op == "pm1_enable") Out.push_back("PM1 = " + HexValue(E.Data["value"], 4));
      if (Op == "ec_write") Out.push_back("EC = " + HexValue(E.Data["value"], 2));
      if (Op == "gpio_dw0") Out.push_back("DW0 = " + HexValue(E.Data["value"], 8));
    }
    return Out;
  }
};

// The pad's DW0 reads with bit 1 (its input) following its output, and is written back so.
const KeptBitsCase kKeptBitsCases[] = {
    {"every other bit set", 0xFFFF, 0xEF, 0xFFFFFFFC, 0xFF,
     {"DW0 = 0xFFFFFFFD", "PM1 = 0xFEFF", "EC = 0xFF", "PM1 = 0xFFFF", "EC = 0xEF", "DW0 = 0xFFFFFFFE"}, 0xFFFF, 0xEF},
    {"every other bit clear", 0x0100, 0x00, 0x00000000, 0x00,
     {"DW0 = 0x00000001", "PM1 = 0x0000", "EC = 0x10", "PM1 = 0x0100", "EC = 0x00", "DW0 = 0x00000002"}, 0x0100, 0x00},
    {"power button found disabled and the EC flag up", 0xFEFF, 0xFF, 0xFFFFFFFC, 0xFF,
     {"DW0 = 0xFFFFFFFD", "PM1 = 0xFEFF", "EC = 0xFF", "PM1 = 0xFFFF", "EC = 0xEF", "DW0 = 0xFFFFFFFE"}, 0xFFFF, 0xEF},
};

TEST_P(TbtKeptBitsTest, ReadModifyWritesChangeOnlyTheBitTheyOwn) {
  const KeptBitsCase &C = GetParam();
  PutSetup({{"TbtPresenceTimeoutMs", 1000}, {"TbtController0Enable", 1}});
  Hw.Pm.Pm1Enable = C.Pm1;
  Hw.Ec.Registers[0x01] = C.Ec;
  Hw.Pch.PadById(kPad0).Dw0 = C.Dw0;
  Port0->Poke(0x18, 1, C.Around);
  Port0->Poke(0x1B, 1, C.Around);
  const Result R = Configure(2);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Changed, 1);
  EXPECT_EQ(Writes(), C.Writes);
  EXPECT_EQ(Hw.Pm.Pm1Enable, C.Pm1After);
  Hw.Ec.Settle();
  EXPECT_EQ(Hw.Ec.Registers[0x01], C.EcAfter);
  EXPECT_EQ(Hw.Pch.PadById(kPad0).Dw0, C.Dw0);
  EXPECT_EQ(Port0->Peek(0x18, 1), C.Around);
  EXPECT_EQ(Port0->Peek(0x1B, 1), C.Around);
  EXPECT_EQ(Port0->SecondaryBus(), 0);
  EXPECT_EQ(Port0->SubordinateBus(), 0);
}

INSTANTIATE_TEST_SUITE_P(KeptBits, TbtKeptBitsTest, ::testing::ValuesIn(kKeptBitsCases), CaseName<KeptBitsCase>);

// The first read of a controller takes status bits 8-15 whole: 0, 1 and 2 are its level, any
// other value is no level (0xFF). Each value is found once with itself desired and once with
// another: a level that matches is left, one that differs is changed; a value of 3 or more is
// changed unless 0xFF is desired. 0x0A with level 2 desired is no level 2.
TEST_F(TbtConfigureTest, AFirstReadOfThreeOrMoreIsNoLevelWhateverItsLowBits) {
  struct Case {
    uint8_t Found, Desired;
    UINT8 Level;
    BOOLEAN Changed;
  };
  std::vector<Case> Cases = {{0x0A, 2, 2, 1}, {0xFF, 0xFF, 0xFF, 0}};
  for (const uint8_t Level : {0, 1, 2}) {
    Cases.push_back({Level, Level, Level, 0});
    Cases.push_back({Level, static_cast<uint8_t>((Level + 1) % 3), static_cast<uint8_t>((Level + 1) % 3), 1});
  }
  for (const uint8_t Found : {3, 4, 5, 6, 7, 8, 0x0A, 0x7F, 0x80, 0xFE}) {
    Cases.push_back({Found, Found, Found, 1});
    Cases.push_back({Found, 0xFF, 0xFF, 0});
  }
  PutSetup({{"TbtPresenceTimeoutMs", 1000}, {"TbtController0Enable", 1}});
  Publish();
  for (const Case &C : Cases) {
    SCOPED_TRACE("found " + HexValue(C.Found, 2) + ", desired " + HexValue(C.Desired, 2));
    Ctrl0->SecurityLevel = C.Found;
    const size_t Before = Platform.Log().Ops("device", "mailbox_command").size();
    UINT8 Level = C.Desired;
    BOOLEAN Changed = 0xEE;
    EXPECT_EQ(TbtConfigureControllers(&Level, &Changed), EFI_SUCCESS);
    EXPECT_EQ(Level, C.Level);
    EXPECT_EQ(Changed, C.Changed);
    EXPECT_EQ(Ctrl0->SecurityLevel, C.Changed ? C.Desired : C.Found);
    std::vector<uint32_t> Sets;
    const auto Commands = Platform.Log().Ops("device", "mailbox_command");
    for (size_t I = Before; I < Commands.size(); ++I) {
      const uint32_t Command = Commands[I].Data["command"];
      if ((Command & 0xFF) == 0x37) Sets.push_back(Command);
    }
    EXPECT_EQ(Sets, C.Changed ? std::vector<uint32_t>{0x37u + C.Desired * 0x100u} : std::vector<uint32_t>{});
    ExpectAsFound();
  }
}

TEST_F(TbtConfigureTest, OnceDisabledThePowerButtonIsRestoredAtTheEndOfEveryLaterStep) {
  // Controller 0 changes; controller 1 (bus 0x3A, its numbers kept) already matches.
  const Result R = Configure(2);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(PlatformChanges(), Cat({kPowerAndBus, kChangeFlags, kRestoreFlags, kRestoreBus, kPadBack,
                                    {"pad GPP_E3 = 1"}, kRestoreFlags, {"pad GPP_E3 = 0"}}));
  ExpectAsFound();
  // The notice, once, on the console (no progress service installed).
  EXPECT_EQ(Platform.Screen().Lines(),
            (std::vector<std::string>{"Configuring Thunderbolt Controller...", "Please do not power off!"}));
}

}  // namespace
}  // namespace sim::testing
