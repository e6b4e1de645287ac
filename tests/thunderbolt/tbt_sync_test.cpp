// The sync hook's reads in their order and sizes, its early returns, and what it writes.
#include "core/platform_variables.h"
#include "platform_guids.h"
#include "sim/record_layouts.h"
#include "tests/support/driver_test.h"
#include "thunderbolt/tbt_info_hob.h"
#include "thunderbolt/tbt_sync.h"

namespace sim::testing {
namespace {

// Runs TbtSyncSecurityLevel on a simulated platform and checks, for every way it can stop early,
// the status, the GetVariable calls in order, and that no variable is set and no "hw" event is
// logged. SetUp stores variables and a controller HOB that carry the sync through all its reads.
// Each row of the table then spoils one of them, the log is cleared so that preparing the platform
// does not count, and what the call left in the trace is compared with the row.
std::vector<uint8_t> Record(const std::u16string &Name, const EFI_GUID &Guid, const nlohmann::json &Fields) {
  return BuildRecord(*FindVariableLayout(Name, Guid), Fields, {});
}

class TbtSyncEarlyTest : public DriverTest {
 protected:
  // Runs before the test and again for each row, so it must put back whatever a row erased,
  // replaced or removed.
  void SetUp() override {
    Platform.AttachDriverGlobals();
    Put(kSecurityConfigName, gSecurityConfigVariableGuid, Record(kSecurityConfigName, gSecurityConfigVariableGuid, {{"TbtLevelSyncEnable", 1}}));
    Put(kSetupName, gSetupVariableGuid, Record(kSetupName, gSetupVariableGuid, nlohmann::json::object()));
    Put(kMorvatConfigName, gPlatformVariableGuid, Record(kMorvatConfigName, gPlatformVariableGuid, {{"TbtSecurityLevel", 2}}));
    // With 0xC0 the sync goes on past its fourth read; the rows with 0x00 and 0xC1 end there with
    // success.
    Put(kTbtEnumerationModeSyncName, gPlatformVariableGuid, {0xC0});
    // A controller HOB whose controllers are both disabled in Setup: the configuration touches
    // no hardware and reports level 0xFF.
    Platform.Hobs().AddGuidHob(gTbtInfoHobGuid, std::vector<uint8_t>(100, 0));
    Platform.PublishHobList();
  }
  // Attributes 3 is non-volatile (1) plus boot-service access (2).
  void Put(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data, UINT32 Attributes = 3) {
    Platform.Variables().Put(Name, Guid, Attributes, std::move(Data));
  }
  // (name, size offered) of every GetVariable, in order.
  std::vector<std::pair<std::string, size_t>> Reads() const {
    std::vector<std::pair<std::string, size_t>> Out;
    // "offered" is the caller's buffer size, not the stored size: a Setup of 1459 bytes is still
    // listed with 1458.
    for (const TraceEvent &E : Platform.Log().Ops("variable", "get")) Out.emplace_back(E.Data["name"], E.Data["offered"]);
    return Out;
  }
  EFI_STATUS Sync() { return TbtSyncSecurityLevel(0x10011, 2, nullptr, 0); }
};

// These sizes are also the largest the sync accepts: 140, 1459 or 2 stored bytes give
// EFI_BUFFER_TOO_SMALL in the rows below.
const std::vector<std::pair<std::string, size_t>> kAllReads = {
    {"MorvatSecurityConfig", 139}, {"Setup", 1458}, {"MorvatConfig", 245}, {"TbtEnumerationModeSync", 1}};

TEST_F(TbtSyncEarlyTest, EarlyReturnsReadInOrderAndWriteNothing) {
  struct Case {
    const char *What;
    std::function<void(sim::Platform &)> Arrange;
    EFI_STATUS Expected;
    size_t ReadsMade;
  };
  const auto Erase = [](const std::u16string &Name, const EFI_GUID &Guid) {
    // Captured by value, because the closure runs long after the references passed to Erase are
    // gone.
    return [=](sim::Platform &P) { P.Variables().Erase(Name, Guid); };
  };
  const auto Store = [](const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data) {
    return [=](sim::Platform &P) { P.Variables().Put(Name, Guid, 3, Data); };
  };
  // Rows follow how far the sync gets, from one read to five. The 59-byte record covers offsets 0
  // to 58, so the enable at byte 59 is missing and counts as off although every stored byte is 1.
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
      {"no request", Erase(kTbtEnumerationModeSyncName, gPlatformVariableGuid), EFI_NOT_FOUND, 4},
      {"a request of two bytes", Store(kTbtEnumerationModeSyncName, gPlatformVariableGuid, {0xC0, 0}), EFI_BUFFER_TOO_SMALL, 4},
      {"request 0x00", Store(kTbtEnumerationModeSyncName, gPlatformVariableGuid, {0x00}), EFI_SUCCESS, 4},
      {"request 0xC1", Store(kTbtEnumerationModeSyncName, gPlatformVariableGuid, {0xC1}), EFI_SUCCESS, 4},
      {"a controller HOB too short for its 124 bytes",
       [](sim::Platform &P) {
         // A new builder drops the full-size HOB from SetUp, which would otherwise still be there
         // to find.
         P.Hobs() = HobBuilder();
         // 120 is the largest multiple of 8 below 124, and HOB lengths are multiples of 8.
         P.Hobs().AddGuidHob(gTbtInfoHobGuid, std::vector<uint8_t>(96, 0));  // a HOB of 120 bytes
         P.PublishHobList();
       },
       EFI_NOT_FOUND, 5},
      {"no HOB list", [](sim::Platform &P) { P.RemoveConfigurationTable(gEfiHobListGuid); }, EFI_NOT_FOUND, 5},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    SetUp();
    C.Arrange(Platform);
    // Must follow SetUp and Arrange and precede Sync, so that Reads() holds this row's calls
    // alone.
    Platform.Log().Clear();
    EXPECT_EQ(Sync(), C.Expected);
    auto Expected = kAllReads;
    Expected.push_back({"Setup", 1458});  // the configuration's own copy
    // Keeps the first ReadsMade entries: 3 leaves MorvatSecurityConfig, Setup and MorvatConfig, 5
    // has Setup twice. A count above 5 would add empty entries.
    Expected.resize(C.ReadsMade);
    EXPECT_EQ(Reads(), Expected);
    EXPECT_TRUE(Platform.Log().Ops("variable", "set").empty());
    EXPECT_TRUE(Platform.Log().OfKind("hw").empty());
  }
}

}  // namespace
}  // namespace sim::testing
