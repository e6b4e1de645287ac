// The memory type record (Id 6 callback) and its fold into MemoryTypeInformation (trigger
// protocol). Each table row is its own test process, so the once-per-boot flags start clear
// for every row as in a freshly loaded image.
#include <optional>
#include <string>
#include <vector>

#include "boot_manager_callback.h"
#include "core/platform_variables.h"
#include "memory_info/memory_type_info.h"
#include "platform_guids.h"
#include "sim/boot_runner.h"
#include "sim/siblings/callback_registry.h"
#include "tests/support/driver_test.h"
#include "tests/support/boot_checks.h"

namespace sim::testing {
namespace {

using Bytes = std::vector<uint8_t>;
// Hands the driver HOBs, a statistics table and stored variables as raw bytes and checks which
// variables it leaves behind. Array builds the bytes from Entry lists, the fixture's Start puts
// them in place and starts the driver, RunCallback makes it store the record and Trigger makes it
// fold that record. Row tables cover the merging rules, single tests cover absent inputs and
// failed allocations, and the last test runs two boots in a row.
struct Entry {
  uint32_t Type, Pages;
};
constexpr uint32_t kEnd = 15;  // EfiMaxMemoryType

// Writes each entry as eight bytes, type then pages, both little-endian: {4, 0x22} becomes 04 00
// 00 00 22 00 00 00. Building it byte by byte also lets a case append a partial entry.
Bytes Array(std::initializer_list<Entry> Entries) {
  Bytes Out;
  for (const Entry &E : Entries) {
    for (int I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(E.Type >> (8 * I)));
    for (int I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(E.Pages >> (8 * I)));
  }
  return Out;
}
// A is taken by value, so the caller's table stays as it was and the joined copy is returned.
Bytes Concat(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The driver finds the variable by its exact name, so this spelling has to stay as it is.
constexpr char16_t kRecord[] = u"LastMemoryMapInfomation";
constexpr char16_t kMemoryTypeInformation[] = u"MemoryTypeInformation";

class MemoryTypeTest : public DriverTest {
 protected:
  // The MemoryTypeInformation HOB (absent when nullopt) and, after it, a GUID HOB of another
  // name whose bytes look like more entries, so that a walk past the HOB's end would show.
  void Start(const std::optional<Bytes> &Hob, const std::optional<Bytes> &Statistics) {
    if (Hob) {
      Platform.Hobs().AddGuidHob(gEfiMemoryTypeInformationGuid, *Hob);
      Platform.Hobs().AddGuidHob(gPlatformVariableGuid, Array({{4, 0xEEEE}, {9, 0xEEEE}, {6, 0xEEEE}}));
      Platform.PublishHobList();
    }
    if (Statistics) {
      // Exactly sized, so that AddressSanitizer reports any read past the table.
      Statistics_ = *Statistics;
      Platform.SetConfigurationTable(gEfiMemoryTypeInformationGuid, Statistics_.data());
    }
    InstallCallbackRegistry(Platform);
    Platform.StartDriver();
  }
  void RunCallback() { RegistryOf(Platform).Run(BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE, {reinterpret_cast<VOID *>(0x2000)}); }
  void Trigger() { Platform.InstallMarkerProtocol(gMemoryInfoTriggerProtocolGuid, "trigger"); }
  const Variable *Record() const { return Platform.Variables().Find(kRecord, gPlatformVariableGuid); }
  const Variable *Mti() const { return Platform.Variables().Find(kMemoryTypeInformation, gEfiMemoryTypeInformationGuid); }
  size_t Writes(const std::u16string &Name) const {
    size_t N = 0;
    for (const TraceEvent &E : Platform.Log().Events()) {
      const std::string Op = E.Data.value("op", "");
      if (E.Kind == "variable" && (Op == "set" || Op == "delete") && E.Data.value("name", "") == Utf16ToString(Name)) ++N;
    }
    return N;
  }
  size_t Forwards() { return RegistryOf(Platform).Forwards().size(); }

  Bytes Statistics_;
};

// ---- the record ------------------------------------------------------------------------

struct RecordCase {
  const char *Name;
  Bytes Hob;
  Bytes Statistics;
  std::optional<Bytes> Stored;  // LastMemoryMapInfomation before the callback, attributes StoredAttributes
  // Used when Stored has a value; rows without a stored record put 0 here.
  UINT32 StoredAttributes;
  Bytes Expected;
  UINT32 ExpectedAttributes;
  bool Written;  // false: the stored record already had these bytes and is left alone
};

Bytes Hob120() {
  Bytes Out;
  for (uint32_t I = 0; I < 120; ++I) Out = Concat(Out, Array({{I % 15, I}}));
  return Out;
}
// The first 99 HOB entries with their pages from the statistics, then the terminator, 100 entries
// in all. The last one before it, I = 98, has type 8 and 0x108 pages. Repeated HOB types are
// recorded each time they appear.
Bytes Expected99() {
  Bytes Out;
  for (uint32_t I = 0; I < 99; ++I) Out = Concat(Out, Array({{I % 15, 0x100 + I % 15}}));
  return Concat(Out, Array({{kEnd, 0}}));
}
// One entry for each type from 0 to 14. Its counts start at 0x100 while those of Hob120 stop at
// 119, so pages taken from the wrong table would be seen.
Bytes StatisticsAll15() {
  Bytes Out;
  for (uint32_t T = 0; T < 15; ++T) Out = Concat(Out, Array({{T, 0x100 + T}}));
  return Concat(Out, Array({{kEnd, 0}}));
}

// The HOB decides which types are recorded and in what order, the statistics decide the pages. In
// the first row the HOB lists 4 and 9 and the statistics hold 9 with 0x18, 4 with 0x22 and 6 with
// 0x40: the record is 4 with 0x22, 9 with 0x18 and the terminator, and type 6 is dropped. A new
// record gets attributes 3, an existing one keeps its own.
const RecordCase kRecordCases[] = {
    {"HobTypesTakeTheirStatisticsPagesInHobOrder", Array({{4, 0x20}, {9, 0x10}, {kEnd, 0}}),
     Array({{9, 0x18}, {4, 0x22}, {6, 0x40}, {kEnd, 0}}), std::nullopt, 0, Array({{4, 0x22}, {9, 0x18}, {kEnd, 0}}), 3,
     true},
    {"HobTypesMissingFromTheStatisticsAreLeftOut", Array({{4, 0x20}, {5, 1}, {9, 0x10}, {kEnd, 0}}),
     Array({{9, 0x18}, {4, 0x22}, {kEnd, 0}}), std::nullopt, 0, Array({{4, 0x22}, {9, 0x18}, {kEnd, 0}}), 3, true},
    {"TheFirstStatisticsEntryOfATypeCounts", Array({{4, 1}, {kEnd, 0}}), Array({{4, 7}, {4, 8}, {kEnd, 0}}),
     std::nullopt, 0, Array({{4, 7}, {kEnd, 0}}), 3, true},
    {"AHobWithoutTerminatorEndsAtItsLength", Array({{4, 0x20}, {9, 0x10}}), Array({{9, 0x18}, {4, 0x22}, {6, 0x40}, {kEnd, 0}}),
     std::nullopt, 0, Array({{4, 0x22}, {9, 0x18}, {kEnd, 0}}), 3, true},
    {"AnEmptyHobRecordsOnlyTheTerminator", Bytes{}, Array({{4, 0x22}, {kEnd, 0}}), std::nullopt, 0, Array({{kEnd, 0}}),
     3, true},
    // A newer firmware ends both arrays with Type 16: the statistics walk stops there too.
    {"TablesEndedByANewerFirmwaresType16", Array({{4, 0x20}, {6, 0x10}, {16, 0}}),
     Array({{6, 0x30}, {4, 0x21}, {16, 0}}), std::nullopt, 0, Array({{4, 0x21}, {6, 0x30}, {kEnd, 0}}), 3, true},
    // One entry per memory type and no terminator: read to its last entry and not beyond.
    {"AStatisticsTableOfSixteenEntriesWithoutTerminator", Array({{3, 1}, {kEnd, 0}}),
     Concat(Array({{0, 1}, {1, 1}, {2, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}),
            Array({{9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {0, 1}, {3, 0x33}})),
     std::nullopt, 0, Array({{3, 0x33}, {kEnd, 0}}), 3, true},
    {"AHobOf120EntriesRecords99AndTheTerminator", Hob120(), StatisticsAll15(), std::nullopt, 0, Expected99(), 3, true},
    {"AStoredRecordKeepsItsAttributes", Array({{4, 0x20}, {kEnd, 0}}), Array({{4, 0x22}, {kEnd, 0}}),
     Array({{4, 0x10}, {kEnd, 0}}), 7, Array({{4, 0x22}, {kEnd, 0}}), 7, true},
    {"AStoredRecordOfAnotherSizeIsReplaced", Array({{4, 0x20}, {kEnd, 0}}), Array({{4, 0x22}, {kEnd, 0}}),
     Array({{4, 0x22}, {kEnd, 0}, {1, 1}}), 3, Array({{4, 0x22}, {kEnd, 0}}), 3, true},
    {"AnIdenticalStoredRecordIsNotWrittenAgain", Array({{4, 0x20}, {kEnd, 0}}), Array({{4, 0x22}, {kEnd, 0}}),
     Array({{4, 0x22}, {kEnd, 0}}), 3, Array({{4, 0x22}, {kEnd, 0}}), 3, false},
};

// Rows print by name in test listings.
void PrintTo(const RecordCase &C, std::ostream *Out) { *Out << C.Name; }

class RecordTest : public MemoryTypeTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTest, RecordsTheStatisticsOfTheHobTypes) {
  const RecordCase &C = GetParam();
  if (C.Stored) Platform.Variables().Put(kRecord, gPlatformVariableGuid, C.StoredAttributes, *C.Stored);
  Start(C.Hob, C.Statistics);
  const uint64_t WritesBefore = Platform.Variables().NonVolatileWrites;
  RunCallback();
  ASSERT_NE(Record(), nullptr);
  EXPECT_EQ(Record()->Data, C.Expected);
  EXPECT_EQ(Record()->Attributes, C.ExpectedAttributes);
  EXPECT_EQ(Writes(kRecord), C.Written ? 1u : 0u);
  EXPECT_EQ(Platform.Variables().NonVolatileWrites - WritesBefore, C.Written ? 1u : 0u);
  ASSERT_EQ(Forwards(), 1u);
  EXPECT_EQ(RegistryOf(Platform).Forwards()[0][0], reinterpret_cast<VOID *>(0x2000));

  // Once per boot: a later callback only forwards, whatever the statistics say now.
  Statistics_.assign(Statistics_.size(), 0);
  RunCallback();
  EXPECT_EQ(Record()->Data, C.Expected);
  EXPECT_EQ(Forwards(), 2u);
  EXPECT_EQ(Writes(kRecord), C.Written ? 1u : 0u);
}

// The row names become part of the test names, so they must be unique within the table and consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RecordTest, ::testing::ValuesIn(kRecordCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Missing inputs end the callback early: nothing written, nothing forwarded, and the next
// callback tries again.
TEST_F(MemoryTypeTest, WithoutStatisticsOrHobTheCallbackRetriesLater) {
  struct Case {
    const char *Name;
    bool Hob, Statistics, NullStatistics;
  };
  const Case Cases[] = {{"no statistics table", true, false, false},
                        {"statistics table entry NULL", true, false, true},
                        {"no MemoryTypeInformation HOB", false, true, false}};
  InstallCallbackRegistry(Platform);
  Platform.StartDriver();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Platform.Hobs() = HobBuilder();
    if (C.Hob) Platform.Hobs().AddGuidHob(gEfiMemoryTypeInformationGuid, Array({{4, 1}, {kEnd, 0}}));
    Platform.PublishHobList();
    Statistics_ = Array({{4, 2}, {kEnd, 0}});
    Platform.RemoveConfigurationTable(gEfiMemoryTypeInformationGuid);
    if (C.Statistics) Platform.SetConfigurationTable(gEfiMemoryTypeInformationGuid, Statistics_.data());
    if (C.NullStatistics) Platform.SetConfigurationTable(gEfiMemoryTypeInformationGuid, nullptr);
    RunCallback();
    EXPECT_EQ(Record(), nullptr);
    EXPECT_EQ(Forwards(), 0u);
  }
  Platform.Hobs().AddGuidHob(gEfiMemoryTypeInformationGuid, Array({{4, 1}, {kEnd, 0}}));
  Platform.PublishHobList();
  Platform.SetConfigurationTable(gEfiMemoryTypeInformationGuid, Statistics_.data());
  RunCallback();
  ASSERT_NE(Record(), nullptr);
  EXPECT_EQ(Record()->Data, Array({{4, 2}, {kEnd, 0}}));
  EXPECT_EQ(Forwards(), 1u);
}

// Allocation 1 is the new record (in pool, not on the stack), allocation 2 the copy of the
// stored one: without either nothing is written or forwarded, and the next callback retries.
TEST_F(MemoryTypeTest, NoMemoryForEitherRecordMeansNoWriteAndARetry) {
  // With a stored record in place the callback has something to copy, which is what brings about
  // the second allocation.
  Platform.Variables().Put(kRecord, gPlatformVariableGuid, 3, Array({{4, 1}, {kEnd, 0}}));
  Start(Array({{4, 0x20}, {kEnd, 0}}), Array({{4, 0x22}, {kEnd, 0}}));
  for (uint64_t N : {1, 2}) {
    SCOPED_TRACE(N);
    // Counting starts again at each call, so N numbers the allocations of the next callback.
    Platform.Pool().FailNth(N);
    RunCallback();
    EXPECT_EQ(Record()->Data, Array({{4, 1}, {kEnd, 0}}));
    EXPECT_EQ(Forwards(), 0u);
    // With N = 2 the new record has already been allocated and must be freed on the way out.
    EXPECT_EQ(Platform.Pool().Outstanding(), 0u);
  }
  // Zero names no allocation, so this callback gets the memory it asks for.
  Platform.Pool().FailNth(0);
  RunCallback();
  EXPECT_EQ(Record()->Data, Array({{4, 0x22}, {kEnd, 0}}));
  EXPECT_EQ(Forwards(), 1u);
}

// ---- the fold ------------------------------------------------------------------------------

struct SyncCase {
  const char *Name;
  // Nullopt means that no record is stored, which is the case that deletes MemoryTypeInformation.
  std::optional<Bytes> Recorded;
  Bytes Hob;
  std::optional<Bytes> Current;  // MemoryTypeInformation before, attributes 7
  std::optional<Bytes> Expected;  // nullopt: deleted
  // Not looked at when Expected is nullopt.
  UINT32 ExpectedAttributes;
  bool Written = true;  // false: MemoryTypeInformation already held these bytes and is left alone
};

// The record gives the types and their order, and each count becomes the larger of the recorded
// one and the HOB's. In the first row type 4 has 0x22 against 0x20 and type 9 has 0x08 against
// 0x10, which gives 0x22 and 0x10. Where the HOB lists type 9 three times, with 0x10, 0x30 and
// 0x08, the 0x30 counts. The unsigned row matters because 0x80000000 read as signed would be
// negative and lose to 0x7FFFFFFF.
const SyncCase kSyncCases[] = {
    {"CountsRiseToTheBinSizeAndKeepTheAttributes", Array({{4, 0x22}, {9, 0x08}, {kEnd, 0}}),
     Array({{4, 0x20}, {9, 0x10}, {kEnd, 0}}), Array({{1, 1}, {kEnd, 0}}), Array({{4, 0x22}, {9, 0x10}, {kEnd, 0}}), 7},
    {"WithoutAVariableTheAttributesAre3", Array({{4, 0x22}, {kEnd, 0}}), Array({{4, 0x30}, {kEnd, 0}}), std::nullopt,
     Array({{4, 0x30}, {kEnd, 0}}), 3},
    {"OnlyRecordedTypesAreWrittenAndTheLargestBinCounts", Array({{9, 5}, {6, 0x40}, {kEnd, 0}}),
     Array({{4, 0x20}, {9, 0x10}, {9, 0x30}, {9, 0x08}, {kEnd, 0}}), std::nullopt,
     Array({{9, 0x30}, {6, 0x40}, {kEnd, 0}}), 3},
    {"TheComparisonIsUnsigned", Array({{4, 0x7FFFFFFF}, {kEnd, 0}}), Array({{4, 0x80000000}, {kEnd, 0}}), std::nullopt,
     Array({{4, 0x80000000}, {kEnd, 0}}), 3},
    {"BytesAfterTheTerminatorAreNotWrittenBack", Array({{4, 1}, {kEnd, 0}, {9, 9}}), Array({{kEnd, 0}}), std::nullopt,
     Array({{4, 1}, {kEnd, 0}}), 3},
    {"TheTerminatorIsWrittenWithZeroPages", Array({{4, 1}, {kEnd, 0x55}}), Array({{kEnd, 0}}), std::nullopt,
     Array({{4, 1}, {kEnd, 0}}), 3},
    {"ARecordWithoutTerminatorGetsOneAfterItsLastEntry", Array({{4, 1}, {9, 2}}), Array({{9, 5}, {kEnd, 0}}),
     std::nullopt, Array({{4, 1}, {9, 5}, {kEnd, 0}}), 3},
    {"APartialLastEntryIsDropped", Concat(Array({{4, 1}, {9, 2}}), Bytes{6, 0, 0, 0}), Array({{kEnd, 0}}), std::nullopt,
     Array({{4, 1}, {9, 2}, {kEnd, 0}}), 3},
    {"ARecordShorterThanAnEntryBecomesTheTerminator", Bytes{4, 0, 0}, Array({{kEnd, 0}}), std::nullopt,
     Array({{kEnd, 0}}), 3},
    {"AHobWithoutTerminatorEndsAtItsLength", Array({{4, 1}, {9, 2}, {6, 3}, {kEnd, 0}}), Array({{4, 0x10}}),
     std::nullopt, Array({{4, 0x10}, {9, 2}, {6, 3}, {kEnd, 0}}), 3},
    {"NoRecordDeletesMemoryTypeInformation", std::nullopt, Array({{4, 0x20}, {kEnd, 0}}), Array({{4, 1}, {kEnd, 0}}),
     std::nullopt, 0},
    {"AnIdenticalMemoryTypeInformationIsNotWrittenAgain", Array({{4, 0x22}, {9, 0x08}, {kEnd, 0}}),
     Array({{4, 0x20}, {9, 0x10}, {kEnd, 0}}), Array({{4, 0x22}, {9, 0x10}, {kEnd, 0}}),
     Array({{4, 0x22}, {9, 0x10}, {kEnd, 0}}), 7, false},
    {"AStoredValueThatOnlyBeginsWithTheMergeIsReplaced", Array({{4, 0x22}, {kEnd, 0}}), Array({{4, 0x20}, {kEnd, 0}}),
     Array({{4, 0x22}, {kEnd, 0}, {9, 1}}), Array({{4, 0x22}, {kEnd, 0}}), 7},
    {"AStoredValueThatDiffersInOnePageCountIsReplaced", Array({{4, 0x22}, {9, 0x08}, {kEnd, 0}}),
     Array({{4, 0x20}, {9, 0x10}, {kEnd, 0}}), Array({{4, 0x22}, {9, 0x11}, {kEnd, 0}}),
     Array({{4, 0x22}, {9, 0x10}, {kEnd, 0}}), 7},
};

void PrintTo(const SyncCase &C, std::ostream *Out) { *Out << C.Name; }

class SyncTest : public MemoryTypeTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncTest, FoldsTheRecordIntoMemoryTypeInformation) {
  const SyncCase &C = GetParam();
  if (C.Recorded) Platform.Variables().Put(kRecord, gPlatformVariableGuid, 3, *C.Recorded);
  if (C.Current) Platform.Variables().Put(kMemoryTypeInformation, gEfiMemoryTypeInformationGuid, 7, *C.Current);
  // No statistics are needed: this test does not run the callback, and the fold works from the
  // record and the HOB.
  Start(C.Hob, std::nullopt);
  Trigger();
  if (C.Expected) {
    ASSERT_NE(Mti(), nullptr);
    EXPECT_EQ(Mti()->Data, *C.Expected);
    EXPECT_EQ(Mti()->Attributes, C.ExpectedAttributes);
  } else {
    EXPECT_EQ(Mti(), nullptr);
  }
  // The deletion row expects 1 here as well, since Writes counts deletes.
  EXPECT_EQ(Writes(kMemoryTypeInformation), C.Written ? 1u : 0u);
  // The record itself is only read.
  if (C.Recorded) EXPECT_EQ(Record()->Data, *C.Recorded);

  // Once per boot, whether written or found already stored: a second installation changes
  // nothing.
  Platform.Variables().Put(kRecord, gPlatformVariableGuid, 3, Array({{4, 0x999}, {kEnd, 0}}));
  // The record now says 0x999 pages for type 4, more than any HOB above except the one of the
  // unsigned row, so a second fold would have something new to write.
  Trigger();
  EXPECT_EQ(Writes(kMemoryTypeInformation), C.Written ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncTest, ::testing::ValuesIn(kSyncCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(MemoryTypeTest, WithoutHobARecordIsKeptForALaterTriggerButAMissingOneStillDeletes) {
  Platform.Variables().Put(kRecord, gPlatformVariableGuid, 3, Array({{4, 1}, {kEnd, 0}}));
  Platform.Variables().Put(kMemoryTypeInformation, gEfiMemoryTypeInformationGuid, 3, Array({{4, 7}, {kEnd, 0}}));
  // Neither a HOB nor statistics: the fold has a record but nothing to compare it with, so it must
  // leave both variables alone.
  Start(std::nullopt, std::nullopt);
  Trigger();
  EXPECT_EQ(Writes(kMemoryTypeInformation), 0u);
  EXPECT_EQ(Mti()->Data, Array({{4, 7}, {kEnd, 0}}));

  // The flag stayed clear: once the record is gone, the next installation deletes.
  Platform.Variables().Erase(kRecord, gPlatformVariableGuid);
  // There is still no HOB. Deleting depends on the record being absent and not on the HOB.
  Trigger();
  EXPECT_EQ(Mti(), nullptr);
  EXPECT_EQ(Writes(kMemoryTypeInformation), 1u);
}

// A store whose reads of the record fail: the Nth GetVariable of LastMemoryMapInfomation (1 is
// the size probe, 2 the read) answers the given status.
EFI_GET_VARIABLE gStoreGetVariable;
unsigned gFailingRead = 0, gRecordReads = 0;
EFI_STATUS gReadFailure = EFI_SUCCESS;
EFI_STATUS EFIAPI RecordReadFails(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (Name != nullptr && std::u16string(Name) == kRecord && ++gRecordReads == gFailingRead) return gReadFailure;
  return gStoreGetVariable(Name, Guid, Attributes, DataSize, Data);
}

// A record that cannot be read is no absent record: MemoryTypeInformation keeps the bins the
// platform learnt, and the next installation, with the store answering again, folds the
// record. Only a record that is not there (gone between the two reads included) deletes it.
struct UnreadCase {
  const char *Name;
  unsigned FailingRead;
  EFI_STATUS Failure;
  bool Deleted;
};
void PrintTo(const UnreadCase &C, std::ostream *Out) { *Out << C.Name; }

const UnreadCase kUnreadCases[] = {
    {"ADeviceErrorOnTheSizeProbe", 1, EFI_DEVICE_ERROR, false},
    {"ADeviceErrorOnTheRead", 2, EFI_DEVICE_ERROR, false},
    {"TheRecordGrewBetweenTheTwoReads", 2, EFI_BUFFER_TOO_SMALL, false},
    {"TheRecordWentBetweenTheTwoReads", 2, EFI_NOT_FOUND, true},
};

class UnreadRecordTest : public MemoryTypeTest, public ::testing::WithParamInterface<UnreadCase> {
 protected:
  void SetUp() override { gStoreGetVariable = Platform.RuntimeServices()->GetVariable; }
  void TearDown() override {
    Platform.RuntimeServices()->GetVariable = gStoreGetVariable;
    MemoryTypeTest::TearDown();
  }
};

TEST_P(UnreadRecordTest, OnlyAnAbsentRecordDeletesMemoryTypeInformation) {
  const UnreadCase &C = GetParam();
  Platform.Variables().Put(kRecord, gPlatformVariableGuid, 3, Array({{4, 0x22}, {kEnd, 0}}));
  Platform.Variables().Put(kMemoryTypeInformation, gEfiMemoryTypeInformationGuid, 7, Array({{4, 0x44}, {kEnd, 0}}));
  Start(Array({{4, 0x30}, {kEnd, 0}}), std::nullopt);
  Platform.RuntimeServices()->GetVariable = RecordReadFails;
  gRecordReads = 0;
  gFailingRead = C.FailingRead;
  gReadFailure = C.Failure;
  Trigger();
  EXPECT_EQ(Writes(kMemoryTypeInformation), C.Deleted ? 1u : 0u);
  if (C.Deleted) {
    EXPECT_EQ(Mti(), nullptr);
  } else {
    ASSERT_NE(Mti(), nullptr);
    EXPECT_EQ(Mti()->Data, Array({{4, 0x44}, {kEnd, 0}}));
  }
  EXPECT_EQ(Platform.Pool().Outstanding(), 0u);

  // The store answers again: a record left unread is folded now; a deletion was the sync.
  gFailingRead = 0;
  Trigger();
  EXPECT_EQ(Writes(kMemoryTypeInformation), 1u);
  if (!C.Deleted) {
    ASSERT_NE(Mti(), nullptr);
    EXPECT_EQ(Mti()->Data, Array({{4, 0x30}, {kEnd, 0}}));
    EXPECT_EQ(Mti()->Attributes, 7u);
  }
  EXPECT_EQ(Record()->Data, Array({{4, 0x22}, {kEnd, 0}}));  // only ever read
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadRecordTest, ::testing::ValuesIn(kUnreadCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(MemoryTypeTest, EveryAllocationFailureLeavesTheSyncForTheNextTrigger) {
  Platform.Variables().Put(kRecord, gPlatformVariableGuid, 3, Array({{4, 0x22}, {kEnd, 0}}));
  Platform.Variables().Put(kMemoryTypeInformation, gEfiMemoryTypeInformationGuid, 7, Array({{4, 1}, {kEnd, 0}}));
  // The stored attributes are 7 and not the default 3, so the last check can tell that they were
  // read and kept.
  Start(Array({{4, 0x30}, {kEnd, 0}}), std::nullopt);
  // Allocation 1 copies the record, allocation 2 gives it room for a terminator, allocation 3
  // reads MemoryTypeInformation's attributes.
  for (uint64_t N : {1, 2, 3}) {
    SCOPED_TRACE(N);
    // Each round fails one allocation later than the round before, so the fold is stopped once at
    // each of its three allocations.
    Platform.Pool().FailNth(N);
    Trigger();
    EXPECT_EQ(Writes(kMemoryTypeInformation), 0u);
    // When the second or third allocation fails, the buffers obtained before it must have been
    // given back.
    EXPECT_EQ(Platform.Pool().Outstanding(), 0u);
  }
  Platform.Pool().FailNth(0);
  Trigger();
  // The HOB's 0x30 pages are more than the recorded 0x22.
  EXPECT_EQ(Mti()->Data, Array({{4, 0x30}, {kEnd, 0}}));
  EXPECT_EQ(Mti()->Attributes, 7u);
}

// The flags HOB asks start-up to discard the record: that boot's sync deletes
// MemoryTypeInformation.
TEST_F(MemoryTypeTest, ARecordDiscardedAtStartUpMakesTheSyncDelete) {
  Bytes Flags(32, 0);
  // The driver takes bit 0x04 of byte 24 as the request to discard the record; the other bytes
  // stay zero.
  Flags[24] = 0x04;
  Platform.Hobs().AddGuidHob(gPlatformFlagsHobGuid, Flags);
  Platform.Variables().Put(kRecord, gPlatformVariableGuid, 3, Array({{4, 1}, {kEnd, 0}}));
  Platform.Variables().Put(kMemoryTypeInformation, gEfiMemoryTypeInformationGuid, 3, Array({{4, 7}, {kEnd, 0}}));
  // Installed ahead of Start because the discard happens while the driver starts. This protocol
  // announces that variables can be written.
  Platform.InstallMarkerProtocol(gEfiVariableWriteArchProtocolGuid);
  Start(Array({{4, 0x30}, {kEnd, 0}}), std::nullopt);
  // The record is gone before the trigger, so the fold below meets the same situation as a boot
  // without one.
  EXPECT_EQ(Record(), nullptr);
  Trigger();
  EXPECT_EQ(Mti(), nullptr);
}

// Two boots: the first records what it used and folds the record of the boot before; the
// second, fresh, records and folds again. Each boot writes each variable at most once.
TEST(MemoryTypeBootsTest, FlagsLastOneBootAndTheRecordReachesTheNextBoot) {
  Scenario S;
  S.Boots.resize(2);
  const auto Outcomes = RunScenario(S, [](Platform &P, const ScenarioBoot &) {
    static Bytes Statistics;
    const bool Second = P.Variables().Find(kRecord, gPlatformVariableGuid) != nullptr;
    Statistics = Second ? Array({{4, 0x40}, {9, 0x02}, {kEnd, 0}}) : Array({{4, 0x22}, {9, 0x18}, {kEnd, 0}});
    P.Hobs().AddGuidHob(gEfiMemoryTypeInformationGuid, Array({{4, 0x20}, {9, 0x10}, {kEnd, 0}}));
    P.PublishHobList();
    P.SetConfigurationTable(gEfiMemoryTypeInformationGuid, Statistics.data());
    InstallCallbackRegistry(P);
    P.StartDriver();
    for (int I = 0; I < 3; ++I) {
      RegistryOf(P).Run(BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE, {});
      P.InstallMarkerProtocol(gMemoryInfoTriggerProtocolGuid);
    }
  });
  ASSERT_EQ(Outcomes.size(), 2u);
  ExpectCleanBoots(Outcomes);
  for (const BootOutcome &B : Outcomes) {
    EXPECT_EQ(B.NonVolatileWrites, 2u) << B.End;
    EXPECT_EQ(B.PoolOutstanding, 0u);
  }
  const Variable *First = Outcomes[0].VariablesAfter.Find(kMemoryTypeInformation, gEfiMemoryTypeInformationGuid);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->Data, Array({{4, 0x22}, {9, 0x18}, {kEnd, 0}}));
  const Variable *Second = Outcomes[1].VariablesAfter.Find(kMemoryTypeInformation, gEfiMemoryTypeInformationGuid);
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(Second->Data, Array({{4, 0x40}, {9, 0x10}, {kEnd, 0}}));
}

}  // namespace
}  // namespace sim::testing
