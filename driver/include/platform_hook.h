// PLATFORM_HOOK_PROTOCOL: the driver's one published interface. The boot manager calls Notify
// with a hook id (0x10011..0x10038) and a phase (1 = before, 2 = after its own work there).
#pragma once

#include "uefi/base.h"

typedef EFI_STATUS(EFIAPI *PLATFORM_HOOK_HANDLER)(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
typedef UINTN(EFIAPI *PLATFORM_HOOK_NOTIFY)(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);

// The 32-byte interface record read by the boot manager.
struct PLATFORM_HOOK_PROTOCOL {
  EFI_GUID Identifier;
  UINT64 Value;
  PLATFORM_HOOK_NOTIFY Notify;
};
static_assert(sizeof(PLATFORM_HOOK_PROTOCOL) == 32);
static_assert(offsetof(PLATFORM_HOOK_PROTOCOL, Identifier) == 0);
static_assert(offsetof(PLATFORM_HOOK_PROTOCOL, Value) == 16);
static_assert(offsetof(PLATFORM_HOOK_PROTOCOL, Notify) == 24);

constexpr UINT64 PLATFORM_HOOK_INTERFACE_VALUE = 0x1F;

// One row of the dispatch table.
struct PLATFORM_HOOK_ENTRY {
  UINT32 HookId;
  BOOLEAN Flag;                                 // non-zero: a phase-1 dispatch returns 3
  const PLATFORM_HOOK_HANDLER *Phase1Handlers;  // NULL-terminated, or NULL
  const PLATFORM_HOOK_HANDLER *Phase2Handlers;  // NULL-terminated, or NULL
};

inline constexpr EFI_GUID gPlatformHookProtocolGuid = {
    0xEEA190F0, 0x962F, 0x11E0, {0xAA, 0x80, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
inline constexpr EFI_GUID gPlatformHookIdentifierGuid = {
    0x6A628EFE, 0x3682, 0x4FDC, {0xA3, 0x1E, 0xC6, 0x35, 0xBD, 0xF1, 0x8C, 0xC8}};
