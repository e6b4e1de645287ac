// The dispatch table of PLATFORM_HOOK_PROTOCOL and its one function.
#pragma once

#include "platform_hook.h"

constexpr UINTN PLATFORM_HOOK_TABLE_ROWS = 11;
extern const PLATFORM_HOOK_ENTRY mPlatformHookTable[PLATFORM_HOOK_TABLE_ROWS];
extern const PLATFORM_HOOK_PROTOCOL mPlatformHookInterface;

// Runs the handler list of the first row whose HookId and phase match; returns 3 for a row
// with Flag set in phase 1 (hook 0x10022), 1 for every other call.
UINTN EFIAPI PlatformHookNotify(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
