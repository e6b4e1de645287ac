// Start-up: the tables kept, the protocol published, the Id 6 registration and the
// LastMemoryMapInfomation deletion done at once or retried when their protocol comes.
#include "core/platform_variables.h"
#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "platform_hook.h"
#include "sim/siblings/callback_registry.h"
#include "tests/support/driver_test.h"

namespace sim::testing {
namespace {

class DriverEntryTest : public DriverTest {
 protected:
  size_t Id6Registrations() { return RegistryOf(Platform).CountFor(BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE); }
  size_t NotifyRuns(const std::string &Function) const {
    size_t N = 0;
    for (const TraceEvent &E : Platform.Log().Ops("notify", "notify")) N += E.Data["function"] == Function ? 1 : 0;
    return N;
  }
  bool RecordPresent() const { return Platform.Variables().Find(kLastMemoryMapInfoName, gPlatformVariableGuid) != nullptr; }
  void PutRecord() { Platform.Variables().Put(kLastMemoryMapInfoName, gPlatformVariableGuid, 3, {4, 0, 0, 0, 1, 0, 0, 0}); }
  static std::vector<uint8_t> FlagsHobData(UINT8 Byte24, size_t Size = 32) {
    std::vector<uint8_t> Data(Size, 0);
    if (Size > 24) Data[24] = Byte24;
    return Data;
  }
};

TEST_F(DriverEntryTest, KeepsTheFirmwareTablesAndPublishesTheHookOnANewHandle) {
  InstallCallbackRegistry(Platform);
  EXPECT_EQ(Platform.StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(gST, Platform.SystemTable());
  EXPECT_EQ(gBS, Platform.BootServices());
  EXPECT_EQ(gRT, Platform.RuntimeServices());
  EXPECT_NE(gDS, nullptr);
  EXPECT_EQ(gImageHandle, Platform.ImageHandle());
  EXPECT_NE(mHobList, nullptr);
  const auto Handles = Platform.Handles().Handles(&gPlatformHookProtocolGuid);
  ASSERT_EQ(Handles.size(), 1u);
  EXPECT_NE(Handles[0], Platform.ImageHandle());
  // The connect group event waits at TPL_CALLBACK for the platform's signal: its notify calls
  // variable services and ConnectController, allowed only up to TPL_CALLBACK.
  const auto Members = Platform.Events().Members(gPlatformConnectEventGroupGuid);
  ASSERT_EQ(Members.size(), 1u);
  EXPECT_EQ(Members[0]->NotifyTpl, TPL_CALLBACK);
  EXPECT_EQ(Members[0]->Label, "FastBootConnectNotify");
}

// Two faults at once: no DXE services table, and a failed protocol installation. Start-up still
// reports success, with gDS null and no hook protocol in the handle database.
TEST_F(DriverEntryTest, NeverFailsEvenWithoutDxeServicesOrWhenTheInstallationFails) {
  Platform.RemoveConfigurationTable(gEfiDxeServicesTableGuid);
  Platform.FailNext("InstallMultipleProtocolInterfaces", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Platform.StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(gDS, nullptr);
  EXPECT_TRUE(Platform.Handles().Handles(&gPlatformHookProtocolGuid).empty());
}

TEST_F(DriverEntryTest, RegistryPresentRegistersIdSixDuringStartUpWithoutARetry) {
  InstallCallbackRegistry(Platform);
  Platform.StartDriver();
  EXPECT_EQ(Id6Registrations(), 1u);
  for (const TraceEvent &E : Platform.Log().Ops("protocol", "register_notify")) {
    EXPECT_NE(E.Data["guid"], "gBootManagerCallbackProtocolGuid");
  }
}

TEST_F(DriverEntryTest, RegistryInstalledLaterRegistersOnceFromTheRetry) {
  Platform.StartDriver();
  EXPECT_EQ(Id6Registrations(), 0u);
  EXPECT_EQ(NotifyRuns("RegistryRetryNotify"), 1u);  // the immediate first try
  const size_t OpenEvents = Platform.Events().OpenCount();
  InstallCallbackRegistry(Platform);
  EXPECT_EQ(Id6Registrations(), 1u);
  EXPECT_EQ(Platform.Events().OpenCount(), OpenEvents - 1);  // the retry closed itself
  InstallCallbackRegistry(Platform);
  EXPECT_EQ(Id6Registrations(), 1u);
}

TEST_F(DriverEntryTest, LastMemoryMapRecordIsDeletedOnlyWhenThePlatformAsks) {
  struct Case {
    const char *Name;
    bool HobList;
    std::optional<std::vector<uint8_t>> FlagsHob;
    bool Deleted;
  };
  // Bit 2 is 0x04, and 0xFB is every bit except that one. A missing or short flags HOB keeps the
  // record, but a missing HOB list deletes it.
  const Case Cases[] = {
      {"bit 2 set", true, FlagsHobData(0x04), true},
      {"other bits set", true, FlagsHobData(0xFB), false},
      {"no flags HOB", true, std::nullopt, false},
      {"flags HOB too short for byte 24", true, FlagsHobData(0x04, 24), false},
      {"no HOB list", false, std::nullopt, true},
  };
  for (const Case &C : Cases) {
    sim::Platform &P = Platform;
    // Stored with attributes 7 by another writer: the deletion works whatever they are.
    P.Variables().Put(kLastMemoryMapInfoName, gPlatformVariableGuid, 7, {1});
    // All cases share one platform, so the HOBs start afresh here; otherwise the flags HOB of an
    // earlier case would still be found.
    P.Hobs() = HobBuilder();
    if (C.FlagsHob) P.Hobs().AddGuidHob(gPlatformFlagsHobGuid, *C.FlagsHob);
    if (C.HobList) {
      P.PublishHobList();
    } else {
      P.RemoveConfigurationTable(gEfiHobListGuid);
    }
    // Variable writes are ready before the driver starts, so the deletion has to happen within
    // StartDriver and can be checked right after it.
    P.InstallMarkerProtocol(gEfiVariableWriteArchProtocolGuid);
    // The global outlives the previous case's start. Cleared, it cannot lend an old list to the
    // case that has none.
    mHobList = nullptr;
    P.StartDriver();
    EXPECT_EQ(!RecordPresent(), C.Deleted) << C.Name;
    // Some cases keep the record; removing it gives the next one a clean store.
    P.Variables().Erase(kLastMemoryMapInfoName, gPlatformVariableGuid);
  }
}

TEST_F(DriverEntryTest, DeletionWaitsForVariableWritesWhenTheyAreNotReady) {
  PutRecord();
  Platform.Hobs().AddGuidHob(gPlatformFlagsHobGuid, FlagsHobData(0x04));
  Platform.PublishHobList();
  Platform.StartDriver();
  EXPECT_TRUE(RecordPresent());
  Platform.InstallMarkerProtocol(gEfiVariableWriteArchProtocolGuid);
  EXPECT_FALSE(RecordPresent());
  // One run is the first try during start-up, which finds writes not ready, and the other comes
  // with the protocol installation.
  EXPECT_EQ(NotifyRuns("VariableWriteRetryNotify"), 2u);
  PutRecord();
  Platform.InstallMarkerProtocol(gEfiVariableWriteArchProtocolGuid);
  EXPECT_TRUE(RecordPresent());  // the retry closed itself after the first success
}

// The retry is tied to success, not to the arrival of the protocol. The first run finds the
// protocol but the store refuses the deletion, so the event must stay open for the next
// installation. The second run deletes the record and closes the event, and the third installation
// therefore leaves the count at 2.
TEST_F(DriverEntryTest, TheRecordGoesWhateverItsAttributesAndAFailedDeletionKeepsTheRetryArmed) {
  Platform.Hobs().AddGuidHob(gPlatformFlagsHobGuid, FlagsHobData(0x04));
  Platform.PublishHobList();
  Platform.InstallMarkerProtocol(gEfiVariableWriteArchProtocolGuid);
  // Stored by another writer with runtime access too, and for now refused by the store.
  Platform.Variables().Put(kLastMemoryMapInfoName, gPlatformVariableGuid, 7, {1}, /*ReadOnly=*/true);
  Platform.StartDriver();
  EXPECT_TRUE(RecordPresent());
  EXPECT_EQ(NotifyRuns("VariableWriteRetryNotify"), 1u);
  // Writable again: the next installation of the architectural protocol deletes it.
  Platform.Variables().Put(kLastMemoryMapInfoName, gPlatformVariableGuid, 7, {1});
  Platform.InstallMarkerProtocol(gEfiVariableWriteArchProtocolGuid);
  EXPECT_FALSE(RecordPresent());
  EXPECT_EQ(NotifyRuns("VariableWriteRetryNotify"), 2u);
  PutRecord();
  Platform.InstallMarkerProtocol(gEfiVariableWriteArchProtocolGuid);
  EXPECT_TRUE(RecordPresent());  // closed after the deletion that worked
  EXPECT_EQ(NotifyRuns("VariableWriteRetryNotify"), 2u);
}

TEST_F(DriverEntryTest, OnlyATriggerInstalledAfterStartUpRunsTheSync) {
  Platform.InstallMarkerProtocol(gMemoryInfoTriggerProtocolGuid);
  Platform.StartDriver();
  // Unlike the retries, this notification makes no first try at start-up: the trigger that was
  // already installed causes no run.
  EXPECT_EQ(NotifyRuns("SyncMemoryTypeInformation"), 0u);
  Platform.InstallMarkerProtocol(gMemoryInfoTriggerProtocolGuid);
  EXPECT_EQ(NotifyRuns("SyncMemoryTypeInformation"), 1u);
  EXPECT_EQ(Platform.Log().Ops("notify", "notify").back().Data["tpl"], TPL_CALLBACK);
}

}  // namespace
}  // namespace sim::testing
