// Collecting Driver#### variables into mDriverOptionList and pruning DriverOrder. The list
// lives for the whole boot, so each test (one process each) starts with it empty and the
// records it gathers are marked resident.
#include <algorithm>
#include <string>
#include <vector>

#include "core/platform_variables.h"
#include "driver_options/driver_option.h"
#include "sim/boot_runner.h"
#include "sim/scenario/load_option.h"
#include "tests/driver/driver_options/driver_option_fixture.h"
#include "tests/support/driver_test.h"
#include "tests/support/boot_checks.h"

namespace sim::testing {
namespace {

// Checks how CollectDriverOptions turns stored Driver#### variables into list records and when it
// rewrites DriverOrder. Tests fill the variable store, call the collector, then compare the list
// through Listed and the DriverOrder changes found in the trace. The list outlasts a call, so
// repeated calls in one test build on each other. The last test instead forks a boot for each
// failing allocation and gets its findings back through a variable.
Bytes ValidOption(const std::u16string &Description) {
  return BuildLoadOption(1, Description, Path({DevicePathNode(0x01, 0x01, {0x00, 0x1F})}));
}

class CollectionTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }
  // The records must be marked resident before the base TearDown runs, as they are meant to stay
  // allocated.
  void TearDown() override {
    MarkListResident(Platform.Pool());
    DriverTest::TearDown();
  }
  void PutGlobal(const std::u16string &Name, const Bytes &Data) {
    Platform.Variables().Put(Name, gEfiGlobalVariableGuid, 7, Data);
  }
  void PutOptions(const Numbers &N) {
    for (uint16_t V : N) PutGlobal(OptionName(V), ValidOption(u"option"));
  }
  const Variable *DriverOrder() const { return Platform.Variables().Find(u"DriverOrder", gEfiGlobalVariableGuid); }
  // Counts deletions as writes too. The tests' own Put leaves no such event, so what is found here
  // comes from the driver. value() with a default is used because events of other kinds may lack
  // these fields.
  std::vector<TraceEvent> DriverOrderWrites() const {
    std::vector<TraceEvent> Out;
    for (const TraceEvent &E : Platform.Log().Events()) {
      const std::string Op = E.Data.value("op", "");
      if (E.Kind == "variable" && (Op == "set" || Op == "delete") && E.Data.value("name", "") == "DriverOrder") Out.push_back(E);
    }
    return Out;
  }
};

TEST_F(CollectionTest, OnlyDriverAndFourUpperCaseHexDigitsOfTheGlobalGuidAreCollected) {
  PutGlobal(u"Driver0001", ValidOption(u"one"));
  PutGlobal(u"Driver000A", ValidOption(u"ten"));
  // Near misses of the pattern: lower-case digits, three or five digits, a lower-case prefix, a
  // non-hex digit, leading text, another option type and no number at all.
  for (const char16_t *Name : {u"Driver000a", u"Driver00ab", u"Driver001", u"Driver00011", u"driver0002", u"Driver00G1", u"XDriver0003",
                               u"Boot0004", u"Driver"}) {
    PutGlobal(Name, ValidOption(u"not an option name"));
  }
  Platform.Variables().Put(u"Driver0005", gPlatformVariableGuid, 7, ValidOption(u"another vendor"));
  // Six bytes hold just the attributes and a path length of 4, with neither description nor path
  // behind them.
  PutGlobal(u"Driver0006", Bytes{1, 0, 0, 0, 4, 0});  // not a valid load option
  PutGlobal(u"DriverOrder", Order({0x0001, 0x000A}));
  EXPECT_EQ(CollectDriverOptions(), EFI_SUCCESS);
  EXPECT_EQ(Listed(), (Numbers{0x0001, 0x000A}));
  EXPECT_EQ(std::u16string(mDriverOptionList->Next->Description), u"ten");
  EXPECT_TRUE(DriverOrderWrites().empty());
}

TEST_F(CollectionTest, ALaterCallKeepsTheFirstRecordAndAddsNewOptions) {
  PutGlobal(u"Driver0001", ValidOption(u"first"));
  PutGlobal(u"DriverOrder", Order({1}));
  ASSERT_EQ(CollectDriverOptions(), EFI_SUCCESS);
  const PLATFORM_DRIVER_OPTION *First = mDriverOptionList;

  PutGlobal(u"Driver0001", ValidOption(u"changed"));
  PutGlobal(u"Driver0002", ValidOption(u"second"));
  Platform.Variables().Erase(u"Driver0003", gEfiGlobalVariableGuid);
  ASSERT_EQ(CollectDriverOptions(), EFI_SUCCESS);
  EXPECT_EQ(Listed(), (Numbers{1, 2}));
  // The same address shows that the record was kept, not freed and built again from the changed
  // variable.
  EXPECT_EQ(mDriverOptionList, First);
  EXPECT_EQ(std::u16string(First->Description), u"first");

  // A deleted variable's record stays listed, and so its DriverOrder entry stays too.
  Platform.Variables().Erase(u"Driver0001", gEfiGlobalVariableGuid);
  PutGlobal(u"DriverOrder", Order({1, 2}));
  ASSERT_EQ(CollectDriverOptions(), EFI_SUCCESS);
  EXPECT_EQ(Listed(), (Numbers{1, 2}));
  EXPECT_TRUE(DriverOrderWrites().empty());
}

TEST_F(CollectionTest, ANameLongerThanTheFirstBufferGrowsItAndTheWalkGoesOn) {
  PutGlobal(std::u16string(700, u'A'), Bytes{1});  // 1402 bytes with its terminator, sorted first
  // This name takes 1802 bytes, more than the 1402 needed for the first long one, so the buffer
  // has to grow a second time.
  Platform.Variables().Put(std::u16string(900, u'C'), gPlatformVariableGuid, 7, Bytes{1});
  PutGlobal(u"Driver0001", ValidOption(u"after the long names"));
  PutGlobal(u"DriverOrder", Order({1}));
  EXPECT_EQ(CollectDriverOptions(), EFI_SUCCESS);
  EXPECT_EQ(Listed(), (Numbers{1}));
  size_t TooSmall = 0;
  for (const TraceEvent &E : Platform.Log().Ops("variable", "get_next")) TooSmall += E.Data["status"] == EFI_BUFFER_TOO_SMALL;
  // One refusal per long name: each is fetched again after growing, and the short names that
  // follow fit.
  EXPECT_EQ(TooSmall, 2u);
}

TEST_F(CollectionTest, WithoutDriverOrderTheOptionsAreCollectedAndNothingIsWritten) {
  PutOptions({1});
  // The error reports the missing DriverOrder although no allocation failed. The list is filled
  // all the same, so this status does not mean that nothing was collected.
  EXPECT_EQ(CollectDriverOptions(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Listed(), (Numbers{1}));
  EXPECT_TRUE(DriverOrderWrites().empty());
}

// Written is separate from After because an unchanged value alone cannot tell "left alone" from
// "rewritten with the same bytes".
struct PruneCase {
  const char *Name;
  Bytes Before;
  Numbers Present;
  std::optional<Bytes> After;  // nullopt: deleted
  bool Written;
};

Numbers Range(uint16_t First, uint16_t Count) {
  Numbers Out;
  for (uint16_t I = 0; I < Count; ++I) Out.push_back(static_cast<uint16_t>(First + I));
  return Out;
}
Numbers Cat2(Numbers A, const Numbers &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// 0x0F00 never has a record, so each long order holds one entry to drop. With 32 entries kept the
// pruned order is written; with 33 or 40 kept the variable stays as it was, stale entry included.
// The last row puts that entry in the middle, so a partly compacted order would show. In the
// odd-byte row, five bytes count as two entries and the fifth is lost in the rewrite.
const PruneCase kPruneCases[] = {
    {"EntriesWithoutARecordAreDropped", Order({3, 1}), {1}, Order({1}), true},
    {"ACompleteOrderIsNotRewritten", Order({2, 1}), {1, 2}, Order({2, 1}), false},
    {"NoEntryLeftDeletesTheVariable", Order({3, 4}), {1}, std::nullopt, true},
    {"DuplicatesAreKeptEachTime", Order({1, 3, 1}), {1}, Order({1, 1}), true},
    {"AStrayOddByteIsNotAnEntry", Cat({Order({1, 3}), Bytes{9}}), {1}, Order({1}), true},
    {"ThirtyTwoKeptAreWritten", Order(Cat2(Range(1, 32), {0x0F00})), Range(1, 32), Order(Range(1, 32)), true},
    {"ThirtyThreeKeptAreNot", Order(Cat2(Range(1, 33), {0x0F00})), Range(1, 33), Order(Cat2(Range(1, 33), {0x0F00})),
     false},
    {"FortyOfFortyOneAreNot", Order(Cat2(Range(1, 20), Cat2({0x0F00}, Range(21, 20)))), Range(1, 40),
     Order(Cat2(Range(1, 20), Cat2({0x0F00}, Range(21, 20)))), false},
};

// GoogleTest finds this by argument type and prints the case name instead of raw bytes.
void PrintTo(const PruneCase &C, std::ostream *Out) { *Out << C.Name; }

class PruneTest : public CollectionTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneTest, DriverOrderKeepsTheEntriesWithRecords) {
  const PruneCase &C = GetParam();
  PutOptions(C.Present);
  PutGlobal(u"DriverOrder", C.Before);
  EXPECT_EQ(CollectDriverOptions(), EFI_SUCCESS);
  if (C.After) {
    ASSERT_NE(DriverOrder(), nullptr);
    EXPECT_EQ(DriverOrder()->Data, *C.After);
    EXPECT_EQ(DriverOrder()->Attributes, 7u);
  } else {
    EXPECT_EQ(DriverOrder(), nullptr);
  }
  const auto Writes = DriverOrderWrites();
  ASSERT_EQ(Writes.size(), C.Written ? 1u : 0u);
  // Holds for the deletion as well: it is requested with the same attributes as a rewrite.
  if (C.Written) EXPECT_EQ(Writes[0].Data["attributes"], 7);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// so the case names contain no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, PruneTest, ::testing::ValuesIn(kPruneCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Every allocation of a collection fails in turn, each time in a fresh driver (a forked boot).
// Whatever fails, the records gathered so far are kept, the pool holds nothing else, and
// DriverOrder is left as stored: a collection that met a failure cannot tell a missing option
// from one it did not reach, so only the run without a failure prunes it.
TEST(CollectionFailureTest, EveryFailedAllocationKeepsWhatWasGatheredAndAConsistentDriverOrder) {
  Scenario S;
  S.Boots.resize(1);
  for (uint16_t N : {1, 2, 3}) S.InitialVariables.Put(OptionName(N), gEfiGlobalVariableGuid, 7, ValidOption(u"opt"));
  S.InitialVariables.Put(std::u16string(600, u'A'), gEfiGlobalVariableGuid, 7, Bytes{1});
  // Too short to be a load option, so even a run without failures lists only 1, 2 and 3.
  S.InitialVariables.Put(u"Driver0004", gEfiGlobalVariableGuid, 7, Bytes{1, 0, 0, 0, 4, 0});
  // 9 has no variable behind it. A complete run must drop it, which makes pruning visible.
  const Numbers Before = {3, 9, 1, 2};
  S.InitialVariables.Put(u"DriverOrder", gEfiGlobalVariableGuid, 7, Order(Before));

  bool SawPartial = false, SawOutOfResources = false;
  // Has no upper bound: it ends with the first run that makes fewer allocations than Failing. If
  // an undisturbed run makes 10, that is Failing = 11.
  for (uint64_t Failing = 1;; ++Failing) {
    SCOPED_TRACE("failing allocation " + std::to_string(Failing));
    // The body runs in a forked process, so its memory is lost to the parent. Status, allocation
    // count and list travel back as JSON in the Result variable.
    const BootOutcome Out = RunBootInChild(S.Boots[0], S.InitialVariables, [Failing](Platform &P, const ScenarioBoot &) {
      P.AttachDriverGlobals();
      P.Pool().FailNth(Failing);
      const EFI_STATUS Status = CollectDriverOptions();
      // Done before the boot ends, so that PoolOutstanding counts only allocations other than the
      // records.
      MarkListResident(P.Pool());
      nlohmann::json Result = {{"status", Status}, {"allocations", P.Pool().Allocations()}, {"listed", Listed()}};
      const std::string Text = Result.dump();
      P.Variables().Put(u"Result", gPlatformVariableGuid, 0, Bytes(Text.begin(), Text.end()));
    });
    ASSERT_FALSE(Out.Crashed) << Out.End;
    ExpectCleanBoot(Out);
    const Variable *R = Out.VariablesAfter.Find(u"Result", gPlatformVariableGuid);
    ASSERT_NE(R, nullptr);
    const nlohmann::json Result = nlohmann::json::parse(std::string(R->Data.begin(), R->Data.end()));
    EXPECT_EQ(Out.PoolOutstanding, 0u);
    const Numbers Got = Result["listed"].get<Numbers>();
    const Numbers All = {1, 2, 3};
    // std::includes needs both ranges sorted, so this checks for a subset and relies on the list
    // being in ascending order.
    EXPECT_TRUE(std::includes(All.begin(), All.end(), Got.begin(), Got.end()));
    const Variable *Order = Out.VariablesAfter.Find(u"DriverOrder", gEfiGlobalVariableGuid);
    ASSERT_NE(Order, nullptr);
    const bool HitTheFailure = Result["allocations"].get<uint64_t>() >= Failing;
    SawOutOfResources |= Result["status"] == EFI_OUT_OF_RESOURCES;
    // A run may lose an allocation and still report success; any status other than these two is an
    // error.
    if (Result["status"] != EFI_OUT_OF_RESOURCES) ASSERT_EQ(Result["status"], EFI_SUCCESS);
    SawPartial |= Got.size() < 3;
    if (HitTheFailure) {
      // The local variable Order hides the helper function, hence the qualified name.
      EXPECT_EQ(Order->Data, ::sim::testing::Order(Before));
      continue;
    }
    EXPECT_EQ(Got, (Numbers{1, 2, 3}));
    // 9 is gone, and the others keep their stored order instead of being sorted.
    EXPECT_EQ(Order->Data, ::sim::testing::Order({3, 1, 2}));
    break;
  }
  // Guards against a loop that never met a failure that matters: some run must have listed fewer
  // than three options, and some run must have returned the error.
  EXPECT_TRUE(SawPartial);
  EXPECT_TRUE(SawOutOfResources);
}

}  // namespace
}  // namespace sim::testing
