// PLATFORM_HOOK_PROTOCOL: the interface record, the dispatch results, and the handler lists.
#include <cstring>

#include "connect_policy/connect_lists.h"
#include "core/event_groups.h"
#include "core/hook_dispatch.h"
#include "cpu_ratio/cpu_boot_ratio.h"
#include "driver_options/driver_option_launch.h"
#include "nic_check/network_card_check.h"
#include "secure_flash/secure_flash.h"
#include "sim/siblings/callback_registry.h"
#include "tests/support/driver_test.h"
#include "thunderbolt/tbt_sync.h"
#include "wol/wol_boot_option.h"

namespace sim::testing {
namespace {

class HookDispatchTest : public DriverTest {
 protected:
  void SetUp() override {
    InstallCallbackRegistry(Platform);
    ASSERT_EQ(Platform.StartDriver(), EFI_SUCCESS);
  }
};

TEST_F(HookDispatchTest, InterfaceRecordIsWhatTheBootManagerReads) {
  VOID *Interface = nullptr;
  ASSERT_EQ(Platform.BootServices()->LocateProtocol(&gPlatformHookProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
  // Read by byte offset and not through the struct, so that a changed layout is noticed: the
  // identifier GUID fills bytes 0-15 and a 64-bit value follows at byte 16.
  const auto *Bytes = static_cast<const UINT8 *>(Interface);
  EXPECT_EQ(std::memcmp(Bytes, &gPlatformHookIdentifierGuid, 16), 0);
  EXPECT_EQ(ReadUnaligned64(Bytes + 16), 0x1Fu);
  EXPECT_EQ(static_cast<const PLATFORM_HOOK_PROTOCOL *>(Interface)->Notify, &PlatformHookNotify);
}

// Of the 75 combinations one returns 3. The rest return 1, including Ids without a table row, such
// as 0x10010, and phases other than 1 and 2.
TEST_F(HookDispatchTest, OnlyHook10022PhaseOneReturnsThree) {
  const UINT32 Ids[] = {0x10011, 0x10012, 0x10015, 0x10018, 0x10020, 0x10021, 0x10022, 0x10029,
                        0x10030, 0x10037, 0x10038, 0x0, 0x10010, 0x10039, 0xFFFFFFFF};
  for (UINT32 Id : Ids) {
    for (UINT32 Phase : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
      const UINTN Expected = Id == 0x10022 && Phase == 1 ? 3 : 1;
      EXPECT_EQ(Platform.CallHook(Id, Phase), Expected) << std::hex << "hook 0x" << Id << " phase " << Phase;
    }
  }
}

// Row order and handler order are both part of the expectation. In phase 1 of 0x10030 the event
// group is signalled before WolBootOptionHook runs, and that handler appears in phase 2 as well.
TEST_F(HookDispatchTest, TableRowsHoldTheHandlersInOrder) {
  using H = PLATFORM_HOOK_HANDLER;
  struct Row {
    UINT32 Id;
    BOOLEAN Flag;
    std::vector<H> Phase1, Phase2;
  };
  const Row Expected[] = {
      {0x10011, 0, {FastBootConnectHook10011}, {SignalEventGroup10011, TbtSyncSecurityLevel}},
      {0x10021, 0, {FastBootConnectHook10021}, {SignalEventGroup10021}},
      {0x10022, 1, {RegisterDriverOptionCallback}, {}},
      {0x10030, 0, {SignalEventGroup10030, WolBootOptionHook}, {WolBootOptionHook}},
      {0x10020, 0, {}, {SignalEventGroup10020}},
      {0x10012, 0, {}, {SignalEventGroup10012}},
      {0x10029, 0, {}, {FastBootConnectHook10029}},
      {0x10037, 0, {CpuBootRatioHook}, {}},
      {0x10015, 0, {SecureFlashAuthenticate}, {}},
      {0x10018, 0, {SignalEventGroup10018}, {}},
      {0x10038, 0, {CheckNetworkCardAuthorization}, {}},
  };
  // Handler lists end with a null entry. A null list pointer gives an empty vector too, so the two
  // cases are told apart by the separate null checks below.
  auto List = [](const PLATFORM_HOOK_HANDLER *L) {
    std::vector<H> Out;
    for (; L != nullptr && *L != nullptr; ++L) Out.push_back(*L);
    return Out;
  };
  // Must stop the test when the counts differ, because the loop indexes the driver's table by the
  // size of Expected and could run past its end.
  ASSERT_EQ(PLATFORM_HOOK_TABLE_ROWS, std::size(Expected));
  for (size_t I = 0; I < std::size(Expected); ++I) {
    const PLATFORM_HOOK_ENTRY &Row = mPlatformHookTable[I];
    EXPECT_EQ(Row.HookId, Expected[I].Id) << "row " << I;
    EXPECT_EQ(Row.Flag, Expected[I].Flag) << "row " << I;
    EXPECT_EQ(List(Row.Phase1Handlers), Expected[I].Phase1) << "row " << I;
    EXPECT_EQ(List(Row.Phase2Handlers), Expected[I].Phase2) << "row " << I;
    // An empty phase is NULL, never an empty list.
    EXPECT_EQ(Row.Phase1Handlers == nullptr, Expected[I].Phase1.empty()) << "row " << I;
    EXPECT_EQ(Row.Phase2Handlers == nullptr, Expected[I].Phase2.empty()) << "row " << I;
  }
}

TEST_F(HookDispatchTest, EveryPhaseOneCallOf10022RegistersTheDriverOptionCallbackAgain) {
  Platform.CallHook(0x10022, 1);
  Platform.CallHook(0x10022, 2);
  Platform.CallHook(0x10022, 1);
  EXPECT_EQ(RegistryOf(Platform).CountFor(BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS), 2u);
  // Running the callback passes the registry's whole argument list on first.
  VOID *Args[4] = {reinterpret_cast<VOID *>(1), reinterpret_cast<VOID *>(2), reinterpret_cast<VOID *>(3),
                   reinterpret_cast<VOID *>(4)};
  RegistryOf(Platform).Run(BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS, {Args[0], Args[1], Args[2], Args[3]});
  ASSERT_EQ(RegistryOf(Platform).Forwards().size(), 1u);
  EXPECT_EQ(RegistryOf(Platform).Forwards()[0], (std::array<VOID *, 4>{Args[0], Args[1], Args[2], Args[3]}));
}

// Has no SetUp of its own, so the driver starts here without a callback registry.
class HookDispatchWithoutRegistryTest : public DriverTest {};

TEST_F(HookDispatchWithoutRegistryTest, RegistrationFailureDoesNotChangeTheResult) {
  Platform.StartDriver();
  // The 3 belongs to the hook and phase, not to the handler's success: nothing was registered, and
  // the result is the same.
  EXPECT_EQ(Platform.CallHook(0x10022, 1), 3u);
  EXPECT_EQ(Platform.Log().Ops("callback", "register").size(), 0u);
}

}  // namespace
}  // namespace sim::testing
