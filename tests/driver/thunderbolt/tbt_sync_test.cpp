// The sync hook: its reads in their order and sizes, its early returns, the restart notice,
// the Setup fields for the level reported back, and what each failure leaves written.
#include <map>
#include <tuple>

#include "core/platform_variables.h"
#include "platform_guids.h"
#include "sim/siblings/post_message_fake.h"
#include "sim/scenario/record_layouts.h"
#include "tests/support/driver_test.h"
#include "tests/driver/thunderbolt/tbt_platform.h"
#include "thunderbolt/tbt_info_hob.h"
#include "thunderbolt/tbt_sync.h"

namespace sim::testing {
namespace {

// Builds a variable's bytes from named fields. The layout lookup is dereferenced directly, so the
// name and GUID must be a pair that has a known layout.
std::vector<uint8_t> Record(const std::u16string &Name, const EFI_GUID &Guid, const nlohmann::json &Fields) {
  return BuildRecord(*FindVariableLayout(Name, Guid), Fields, {});
}

class TbtSyncEarlyTest : public DriverTest {
 protected:
  void SetUp() override {
    Platform.AttachDriverGlobals();
    // With this field at 0 the hook returns EFI_SUCCESS after its first read, so it must be 1 for
    // the later steps to be reached.
    Put(kSecurityConfigName, gSecurityConfigVariableGuid, Record(kSecurityConfigName, gSecurityConfigVariableGuid, {{"TbtLevelSyncEnable", 1}}));
    Put(kSetupName, gSetupVariableGuid, Record(kSetupName, gSetupVariableGuid, nlohmann::json::object()));
    Put(kMorvatConfigName, gPlatformVariableGuid, Record(kMorvatConfigName, gPlatformVariableGuid, {{"TbtSecurityLevel", 2}}));
    // The request value that makes the hook act. The cases below show that 0x00 and 0xC1 both end
    // in EFI_SUCCESS with nothing done.
    Put(kTbtEnumerationModeSyncName, gPlatformVariableGuid, {0xC0});
    // A controller HOB whose controllers are both disabled in Setup: the configuration touches
    // no hardware and reports level 0xFF.
    Platform.Hobs().AddGuidHob(gTbtInfoHobGuid, std::vector<uint8_t>(100, 0));
    Platform.PublishHobList();
  }
  // Attributes 3 is non-volatile plus boot-service access, without runtime access.
  void Put(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data, UINT32 Attributes = 3) {
    Platform.Variables().Put(Name, Guid, Attributes, std::move(Data));
  }
  // (name, size offered) of every GetVariable, in order.
  std::vector<std::pair<std::string, size_t>> Reads() const {
    std::vector<std::pair<std::string, size_t>> Out;
    for (const TraceEvent &E : Platform.Log().Ops("variable", "get")) Out.emplace_back(E.Data["name"], E.Data["offered"]);
    return Out;
  }
  EFI_STATUS Sync() { return TbtSyncSecurityLevel(0x10011, 2, nullptr, 0); }
};

// The sizes are the buffers the hook offers, which makes them upper limits: a MorvatSecurityConfig
// of 140 bytes does not fit the 139 offered and gives EFI_BUFFER_TOO_SMALL.
const std::vector<std::pair<std::string, size_t>> kAllReads = {
    {"MorvatSecurityConfig", 139}, {"Setup", 1458}, {"MorvatConfig", 245}, {"TbtEnumerationModeSync", 1}};

TEST_F(TbtSyncEarlyTest, EarlyReturnsReadInOrderAndWriteNothing) {
  struct Case {
    const char *What;
    std::function<void(sim::Platform &)> Arrange;
    EFI_STATUS Expected;
    // Counts GetVariable calls including one that fails. A value of 5 means the configuration step
    // was entered and read its own copy of Setup.
    size_t ReadsMade;
  };
  const auto Erase = [](const std::u16string &Name, const EFI_GUID &Guid) {
    // Captured by copy, because the lambda runs long after the references passed to Erase may have
    // gone. Store does the same.
    return [=](sim::Platform &P) { P.Variables().Erase(Name, Guid); };
  };
  const auto Store = [](const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data) {
    return [=](sim::Platform &P) { P.Variables().Put(Name, Guid, 3, Data); };
  };
  const Case Cases[] = {
      {"no MorvatSecurityConfig", Erase(kSecurityConfigName, gSecurityConfigVariableGuid), EFI_NOT_FOUND, 1},
      {"MorvatSecurityConfig of 140 bytes", Store(kSecurityConfigName, gSecurityConfigVariableGuid, std::vector<uint8_t>(140, 1)),
       EFI_BUFFER_TOO_SMALL, 1},
      {"TbtLevelSyncEnable 0", Store(kSecurityConfigName, gSecurityConfigVariableGuid, std::vector<uint8_t>(139, 0)), EFI_SUCCESS, 1},
      {"MorvatSecurityConfig ending before byte 59", Store(kSecurityConfigName, gSecurityConfigVariableGuid, std::vector<uint8_t>(59, 1)),
       EFI_SUCCESS, 1},
      {"no Setup", Erase(kSetupName, gSetupVariableGuid), EFI_NOT_FOUND, 2},
      {"Setup of 1459 bytes", Store(kSetupName, gSetupVariableGuid, std::vector<uint8_t>(1459, 0)), EFI_BUFFER_TOO_SMALL, 2},
      {"no MorvatConfig", Erase(kMorvatConfigName, gPlatformVariableGuid), EFI_NOT_FOUND, 3},
      // A record that does not reach the level at byte 68 never chooses it (read as 0, it set
      // every controller to the lowest level): unreadable, nothing touched, the request stays.
      {"MorvatConfig of 10 bytes", Store(kMorvatConfigName, gPlatformVariableGuid, std::vector<uint8_t>(10, 2)), EFI_NOT_FOUND, 3},
      {"MorvatConfig ending just before byte 68", Store(kMorvatConfigName, gPlatformVariableGuid, std::vector<uint8_t>(68, 2)),
       EFI_NOT_FOUND, 3},
      {"no request", Erase(kTbtEnumerationModeSyncName, gPlatformVariableGuid), EFI_NOT_FOUND, 4},
      {"a request of two bytes", Store(kTbtEnumerationModeSyncName, gPlatformVariableGuid, {0xC0, 0}), EFI_BUFFER_TOO_SMALL, 4},
      {"request 0x00", Store(kTbtEnumerationModeSyncName, gPlatformVariableGuid, {0x00}), EFI_SUCCESS, 4},
      {"request 0xC1", Store(kTbtEnumerationModeSyncName, gPlatformVariableGuid, {0xC1}), EFI_SUCCESS, 4},
      {"a controller HOB too short for its 124 bytes",
       [](sim::Platform &P) {
         // The builder is replaced because SetUp has already added HOBs of sufficient length, and
         // one of those would be found instead. The GUID HOB header takes 24 bytes, so 96 bytes of
         // data make 120, while the 100 bytes from SetUp make the required 124.
         P.Hobs() = HobBuilder();
         P.Hobs().AddGuidHob(gTbtInfoHobGuid, std::vector<uint8_t>(96, 0));  // a HOB of 120 bytes
         P.PublishHobList();
       },
       EFI_NOT_FOUND, 5},
      {"no HOB list", [](sim::Platform &P) { P.RemoveConfigurationTable(gEfiHobListGuid); }, EFI_NOT_FOUND, 5},
      // The variable copies are pool, not stack: without them nothing more is read.
      {"no pool for the hook's copies", [](sim::Platform &P) { P.Pool().FailNth(1); }, EFI_OUT_OF_RESOURCES, 1},
      {"no pool for the configuration's Setup copy", [](sim::Platform &P) { P.Pool().FailNth(2); }, EFI_OUT_OF_RESOURCES, 4},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Called again for each case to put back the variables and the HOB list that the previous case
    // erased or replaced.
    SetUp();
    C.Arrange(Platform);
    // Cleared after the arranging, so that the reads and writes checked below are those of the
    // hook alone.
    Platform.Log().Clear();
    EXPECT_EQ(Sync(), C.Expected);
    // The trace records what the handler returned (for hooksim; the dispatcher drops it).
    EXPECT_EQ(Platform.Log().Ops("handler", "returned").at(0).Data["status"].get<EFI_STATUS>(), C.Expected);
    auto Expected = kAllReads;
    Expected.push_back({"Setup", 1458});  // the configuration's own copy
    // Cuts the full sequence of five down to what this case reaches. For a missing MorvatConfig, 3
    // keeps MorvatSecurityConfig, Setup and MorvatConfig itself.
    Expected.resize(C.ReadsMade);
    EXPECT_EQ(Reads(), Expected);
    // Holds for the successful early returns too: a request of 0x00 or 0xC1 stays stored as it is,
    // and no hardware access is traced.
    EXPECT_TRUE(Platform.Log().Ops("variable", "set").empty());
    EXPECT_TRUE(Platform.Log().OfKind("hw").empty());
  }
}

TEST_F(TbtSyncEarlyTest, AMorvatConfigThatReachesByte68IsUsed) {
  // The shortest usable record: 69 bytes make offset 68 the last one. It is far below the 245
  // bytes offered, so a short record is accepted as long as the level lies inside it.
  std::vector<uint8_t> Config(69, 0);
  Config[68] = 2;
  Put(kMorvatConfigName, gPlatformVariableGuid, Config);
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  // The cleared request byte shows that the hook ran to its end, since an early return would have
  // left 0xC0.
  EXPECT_EQ(Platform.Variables().Find(kTbtEnumerationModeSyncName, gPlatformVariableGuid)->Data, std::vector<uint8_t>{0});
}

}  // namespace
}  // namespace sim::testing

// ---- With the controllers on the device models ----------------------------------------------

namespace sim::testing {
namespace {

class TbtSyncTest : public TbtPlatformTest {
 public:
  void SetUp() override {
    // The base fixture goes first, and the variables this test needs are then stored on top of
    // what it set up.
    TbtPlatformTest::SetUp();
    Platform.Variables().Put(kSecurityConfigName, gSecurityConfigVariableGuid, 3,
                             Record(kSecurityConfigName, gSecurityConfigVariableGuid, {{"TbtLevelSyncEnable", 1}}));
    Platform.Variables().Put(kMorvatConfigName, gPlatformVariableGuid, 3,
                             Record(kMorvatConfigName, gPlatformVariableGuid, {{"TbtSecurityLevel", 2}}));
    Platform.Variables().Put(kTbtEnumerationModeSyncName, gPlatformVariableGuid, 3, {0xC0});
    // Every Setup byte poisoned, so a byte the hook must not touch shows.
    std::vector<uint8_t> Setup(1458, 0xA5);
    // Stored low byte first: 1000 is 0x03E8, so offset 1278 holds 0xE8 and offset 1279 holds 0x03.
    WriteU16(Setup, 1278, 1000);
    // These two bytes enable the controllers. They need a definite value instead of the poison,
    // and the 0xFF level case sets both to 0 to disable them.
    Setup[1286] = 1;
    Setup[1287] = 1;
    // Attributes 7 adds runtime access and differs from the 3 used for the other variables, so a
    // write-back with the wrong attributes shows in Writes().
    Platform.Variables().Put(kSetupName, gSetupVariableGuid, 7, Setup);
    Post = &InstallPostMessage(Platform);
  }
  static void WriteU16(std::vector<uint8_t> &B, size_t At, uint16_t V) {
    B[At] = static_cast<uint8_t>(V);
    B[At + 1] = static_cast<uint8_t>(V >> 8);
  }
  EFI_STATUS Sync() {
    Publish();
    // The snapshot is taken here and not in SetUp, because tests may store another Setup first.
    // SetupChanges() then reports what the hook changed and not what the test arranged.
    SetupBefore = Platform.Variables().Find(kSetupName, gSetupVariableGuid)->Data;
    return TbtSyncSecurityLevel(0x10011, 2, nullptr, 0);
  }
  // (name, attributes, size) of each SetVariable, in order.
  std::vector<std::tuple<std::string, UINT32, size_t>> Writes() const {
    std::vector<std::tuple<std::string, UINT32, size_t>> Out;
    for (const TraceEvent &E : Platform.Log().Ops("variable", "set")) Out.emplace_back(E.Data["name"], E.Data["attributes"], E.Data["size"]);
    return Out;
  }
  // The Setup bytes that differ from what was stored before, as offset -> value.
  std::map<size_t, uint8_t> SetupChanges() const {
    std::map<size_t, uint8_t> Out;
    const auto &After = Platform.Variables().Find(kSetupName, gSetupVariableGuid)->Data;
    for (size_t I = 0; I < After.size(); ++I) {
      // A byte past the old end counts as changed, so a Setup that grew would show up as well. The
      // size test comes first to keep the index within the snapshot.
      if (I >= SetupBefore.size() || After[I] != SetupBefore[I]) Out[I] = After[I];
    }
    return Out;
  }
  uint8_t Request() const { return Platform.Variables().Find(kTbtEnumerationModeSyncName, gPlatformVariableGuid)->Data.at(0); }

  PostMessageFake *Post = nullptr;
  std::vector<uint8_t> SetupBefore;
};

// Setup is stored before the request is cleared: a power loss between the two leaves the
// request raised rather than the level lost.
const std::vector<std::tuple<std::string, UINT32, size_t>> kSetupThenClear = {{"Setup", 7, 1458}, {"TbtEnumerationModeSync", 3, 1}};

TEST_F(TbtSyncTest, AChangeIsAnnouncedOnceAndMirroredIntoSetup) {
  Ctrl1->SecurityLevel = 0;  // both controllers change to 2
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  ASSERT_EQ(Post->Messages.size(), 1u);
  const PostMessageFake::Message &M = Post->Messages[0];
  EXPECT_EQ(M.CodeType, 0x90000002u);
  EXPECT_EQ(M.CodeValue, 0x01808700u);
  EXPECT_EQ(M.Arg3, 2u);
  EXPECT_EQ(M.Arg4, 0x4Cu);
  EXPECT_EQ(M.CallerHandle, nullptr);
  EXPECT_EQ(M.Code, "");
  EXPECT_TRUE(Platform.Log().Ops("sibling", "post_message")[0].Data["code_null"].get<bool>());
  EXPECT_EQ(M.Text, u"Configuration changed - Restart the system.");
  EXPECT_EQ(M.Reserved, nullptr);
  EXPECT_EQ(Writes(), kSetupThenClear);
  EXPECT_EQ(Request(), 0);
  EXPECT_EQ(SetupChanges(), (std::map<size_t, uint8_t>{
                                {17, 0x01}, {18, 0x00}, {1274, 0}, {1282, 0}, {1283, 0}, {1290, 1}, {1311, 2}, {1403, 1}}));
  EXPECT_EQ(Ctrl0->SecurityLevel, 2);
  EXPECT_EQ(Ctrl1->SecurityLevel, 2);
  ExpectAsFound();
}

struct LevelCase {
  const char *What;
  UINT8 Level;  // both controllers already there, desired the same; 0xFF: both disabled
  // Expected differences from the stored Setup, as offset and new value. A byte that already held
  // its new value would not be listed.
  std::map<size_t, uint8_t> Changes;
};
TBT_PRINT_CASE(LevelCase)
class TbtSyncLevelTest : public TbtSyncTest, public ::testing::WithParamInterface<LevelCase> {};

// Byte 1311 takes the level itself. Levels 1 and 2 otherwise differ only in byte 1403, while level
// 0 has the opposite values at 17, 1274, 1282, 1283 and 1290. Byte 18 becomes 0 for all three.
const LevelCase kLevelCases[] = {
    {"level 0", 0, {{17, 0}, {18, 0}, {1274, 1}, {1282, 1}, {1283, 1}, {1290, 0}, {1311, 0}, {1403, 0}}},
    {"level 1", 1, {{17, 1}, {18, 0}, {1274, 0}, {1282, 0}, {1283, 0}, {1290, 1}, {1311, 1}, {1403, 0}}},
    {"level 2", 2, {{17, 1}, {18, 0}, {1274, 0}, {1282, 0}, {1283, 0}, {1290, 1}, {1311, 2}, {1403, 1}}},
    {"no level read (0xFF): byte 1311 alone", 0xFF, {{1311, 0xFF}}},
};

TEST_P(TbtSyncLevelTest, SetupFieldsForTheLevelReportedBack) {
  const LevelCase &C = GetParam();
  Ctrl0->SecurityLevel = Ctrl1->SecurityLevel = C.Level;
  Platform.Variables().Put(kMorvatConfigName, gPlatformVariableGuid, 3,
                           Record(kMorvatConfigName, gPlatformVariableGuid, {{"TbtSecurityLevel", C.Level == 0xFF ? 1 : C.Level}}));
  if (C.Level == 0xFF) {
    std::vector<uint8_t> Setup = Platform.Variables().Find(kSetupName, gSetupVariableGuid)->Data;
    Setup[1286] = Setup[1287] = 0;
    Platform.Variables().Put(kSetupName, gSetupVariableGuid, 7, Setup);
  }
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  EXPECT_TRUE(Post->Messages.empty());
  EXPECT_EQ(Writes(), kSetupThenClear);
  EXPECT_EQ(SetupChanges(), C.Changes);
  EXPECT_EQ(Request(), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, TbtSyncLevelTest, ::testing::ValuesIn(kLevelCases),
                         [](const ::testing::TestParamInfo<LevelCase> &I) { return "Level" + std::to_string(I.param.Level); });

TEST_F(TbtSyncTest, SetupIsWrittenBackWithTheAttributesItWasReadWith) {
  std::vector<uint8_t> Setup = Platform.Variables().Find(kSetupName, gSetupVariableGuid)->Data;
  Platform.Variables().Put(kSetupName, gSetupVariableGuid, 3, Setup);
  Ctrl0->SecurityLevel = 2;
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  EXPECT_EQ(Writes(), (std::vector<std::tuple<std::string, UINT32, size_t>>{{"Setup", 3, 1458}, {"TbtEnumerationModeSync", 3, 1}}));
}

struct FailureCase {
  const char *What;
  std::function<void(TbtSyncTest &)> Arrange;
  EFI_STATUS Status;
  size_t Writes;     // SetVariable calls made
  size_t Messages;
  uint8_t Request;   // the request byte afterwards
  bool SetupStored = false;  // Setup holds the mirrored level afterwards
};
TBT_PRINT_CASE(FailureCase)
class TbtSyncFailureTest : public TbtSyncTest, public ::testing::WithParamInterface<FailureCase> {};

const FailureCase kFailureCases[] = {
    {"the last controller refuses the set: the request stays raised",
     [](TbtSyncTest &T) {
       // Level 1 differs from the wanted 2, so the controller has to be set. Already at 2, it
       // would never get the chance to refuse.
       T.Ctrl1->SecurityLevel = 1;
       T.Ctrl1->RefuseSetLevel = true;
     },
     EFI_WRITE_PROTECTED, 0, 0, 0xC0},
    {"a controller that never appears", [](TbtSyncTest &T) { T.Ctrl1->Absent = true; }, EFI_TIMEOUT, 0, 0, 0xC0},
    {"no POST message service after a change",
     [](TbtSyncTest &T) {
       T.Platform.Handles().Uninstall(T.Platform.Handles().Handles(&gPostMessageProtocolGuid).at(0), gPostMessageProtocolGuid,
                                      T.Post->Interface());
     },
     EFI_NOT_FOUND, 0, 0, 0xC0},
    {"a POST message service installed with a NULL interface counts as absent",
     [](TbtSyncTest &T) {
       T.Platform.Handles().Uninstall(T.Platform.Handles().Handles(&gPostMessageProtocolGuid).at(0), gPostMessageProtocolGuid,
                                      T.Post->Interface());
       T.Platform.InstallProtocol(gPostMessageProtocolGuid, nullptr);
     },
     EFI_NOT_FOUND, 0, 0, 0xC0},
    {"a POST message service without Report counts as absent",
     [](TbtSyncTest &T) { T.Post->Interface()->Report = nullptr; }, EFI_NOT_FOUND, 0, 0, 0xC0},
    {"the Setup write fails: its status, and the request stays raised",
     [](TbtSyncTest &T) {
       T.Platform.Variables().Put(kSetupName, gSetupVariableGuid, 7,
                                  T.Platform.Variables().Find(kSetupName, gSetupVariableGuid)->Data, true);
     },
     EFI_WRITE_PROTECTED, 1, 1, 0xC0},
    {"the request write fails: its status, after Setup was stored; the next boot syncs again",
     [](TbtSyncTest &T) { T.Platform.Variables().Put(kTbtEnumerationModeSyncName, gPlatformVariableGuid, 3, {0xC0}, true); },
     EFI_WRITE_PROTECTED, 2, 1, 0xC0, true},
};

TEST_P(TbtSyncFailureTest, StatusAndWhatWasWritten) {
  const FailureCase &C = GetParam();
  C.Arrange(*this);
  EXPECT_EQ(Sync(), C.Status);
  EXPECT_EQ(Writes().size(), C.Writes);
  EXPECT_EQ(Post->Messages.size(), C.Messages);
  EXPECT_EQ(Request(), C.Request);
  EXPECT_EQ(SetupChanges().empty(), !C.SetupStored);
  ExpectAsFound();
}

INSTANTIATE_TEST_SUITE_P(Failures, TbtSyncFailureTest, ::testing::ValuesIn(kFailureCases),
                         CaseName<FailureCase>);

}  // namespace
}  // namespace sim::testing
