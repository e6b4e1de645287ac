// mPlatformHookTable: which policy runs at which boot-manager hook point and phase.
#include "core/hook_dispatch.h"

#include "connect_policy/connect_lists.h"
#include "core/event_groups.h"
#include "cpu_ratio/cpu_boot_ratio.h"
#include "driver_options/driver_option_launch.h"
#include "nic_check/network_card_check.h"
#include "secure_flash/secure_flash.h"
#include "thunderbolt/tbt_sync.h"
#include "wol/wol_boot_option.h"

namespace {
// RunHandlers is given no length, so each list must end in nullptr. Handlers run from left to
// right.
constexpr PLATFORM_HOOK_HANDLER kHook10011Phase1[] = {FastBootConnectHook10011, nullptr};
// The order matters: the group members' notifications have run by the time TbtSyncSecurityLevel
// starts.
constexpr PLATFORM_HOOK_HANDLER kHook10011Phase2[] = {SignalEventGroup10011, TbtSyncSecurityLevel, nullptr};
constexpr PLATFORM_HOOK_HANDLER kHook10021Phase1[] = {FastBootConnectHook10021, nullptr};
constexpr PLATFORM_HOOK_HANDLER kHook10021Phase2[] = {SignalEventGroup10021, nullptr};
constexpr PLATFORM_HOOK_HANDLER kHook10022Phase1[] = {RegisterDriverOptionCallback, nullptr};
// WolBootOptionHook is listed for both phases of 0x10030 and can tell the two calls apart only by
// its Phase argument.
constexpr PLATFORM_HOOK_HANDLER kHook10030Phase1[] = {SignalEventGroup10030, WolBootOptionHook, nullptr};
constexpr PLATFORM_HOOK_HANDLER kHook10030Phase2[] = {WolBootOptionHook, nullptr};
constexpr PLATFORM_HOOK_HANDLER kHook10020Phase2[] = {SignalEventGroup10020, nullptr};
constexpr PLATFORM_HOOK_HANDLER kHook10012Phase2[] = {SignalEventGroup10012, nullptr};
constexpr PLATFORM_HOOK_HANDLER kHook10029Phase2[] = {FastBootConnectHook10029, nullptr};
constexpr PLATFORM_HOOK_HANDLER kHook10037Phase1[] = {CpuBootRatioHook, nullptr};
constexpr PLATFORM_HOOK_HANDLER kHook10015Phase1[] = {SecureFlashAuthenticate, nullptr};
constexpr PLATFORM_HOOK_HANDLER kHook10018Phase1[] = {SignalEventGroup10018, nullptr};
constexpr PLATFORM_HOOK_HANDLER kHook10038Phase1[] = {CheckNetworkCardAuthorization, nullptr};

constexpr UINTN kResultDefault = 1;
constexpr UINTN kResultFlagged = 3;

VOID RunHandlers(const PLATFORM_HOOK_HANDLER *List, UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra) {
  // The returned status is dropped, so a handler that fails does not keep the later ones in its
  // list from running.
  for (; *List != nullptr; ++List) (*List)(HookId, Phase, Context, Extra);
}
}  // namespace

// Row order is the search order.
const PLATFORM_HOOK_ENTRY mPlatformHookTable[PLATFORM_HOOK_TABLE_ROWS] = {
    {0x10011, 0, kHook10011Phase1, kHook10011Phase2},
    {0x10021, 0, kHook10021Phase1, kHook10021Phase2},
    {0x10022, 1, kHook10022Phase1, nullptr},
    {0x10030, 0, kHook10030Phase1, kHook10030Phase2},
    {0x10020, 0, nullptr, kHook10020Phase2},
    {0x10012, 0, nullptr, kHook10012Phase2},
    {0x10029, 0, nullptr, kHook10029Phase2},
    {0x10037, 0, kHook10037Phase1, nullptr},
    {0x10015, 0, kHook10015Phase1, nullptr},
    {0x10018, 0, kHook10018Phase1, nullptr},
    {0x10038, 0, kHook10038Phase1, nullptr},
};

// The driver entry installs the address of this object as the protocol interface, so callers reach
// PlatformHookNotify through it for as long as the driver is resident.
const PLATFORM_HOOK_PROTOCOL mPlatformHookInterface = {
    gPlatformHookIdentifierGuid, PLATFORM_HOOK_INTERFACE_VALUE, PlatformHookNotify};

UINTN EFIAPI PlatformHookNotify(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra) {
  for (const PLATFORM_HOOK_ENTRY &Row : mPlatformHookTable) {
    if (Row.HookId != HookId) continue;
    // A row that matches but has no list for this phase does not end the search. As the HookIds in
    // the table are distinct, the loop then runs out and the default result is returned.
    if (Phase == 1 && Row.Phase1Handlers != nullptr) {
      RunHandlers(Row.Phase1Handlers, HookId, Phase, Context, Extra);
      // Flag counts only here, after phase 1 handlers have run: 0x10022 has Flag 1 and returns 3,
      // while 0x10011 has Flag 0 and returns 1.
      return Row.Flag != 0 ? kResultFlagged : kResultDefault;
    }
    if (Phase == 2 && Row.Phase2Handlers != nullptr) {
      RunHandlers(Row.Phase2Handlers, HookId, Phase, Context, Extra);
      return kResultDefault;
    }
  }
  // Reached for an unknown HookId, a phase other than 1 or 2, or a phase without a list. HookId
  // 0x10020 in phase 1, for example, runs nothing and returns 1, the same value as an unflagged
  // hook whose handlers ran.
  return kResultDefault;
}
