// BOOT_MANAGER_CALLBACK_PROTOCOL: the platform boot manager's callback registry. The driver
// uses slot 1 to register a callback for an Id and slot 2, from inside a running callback, to
// pass the call on. How many arguments the registry hands a callback is the registry's own
// business; the driver's callbacks take four pointer-sized values and forward what they need.
#pragma once

#include "uefi/base.h"

typedef EFI_STATUS(EFIAPI *BOOT_MANAGER_CALLBACK)(VOID *Arg1, VOID *Arg2, VOID *Arg3, VOID *Arg4);

typedef EFI_STATUS(EFIAPI *BOOT_MANAGER_REGISTER_CALLBACK)(UINTN Id, BOOT_MANAGER_CALLBACK Callback,
                                                           VOID *Context, VOID *Out);
typedef EFI_STATUS(EFIAPI *BOOT_MANAGER_FORWARD_CALLBACK)(VOID *Arg1, VOID *Arg2, VOID *Arg3, VOID *Arg4);

struct BOOT_MANAGER_CALLBACK_PROTOCOL {
  VOID *Slot0;
  BOOT_MANAGER_REGISTER_CALLBACK RegisterCallback;
  BOOT_MANAGER_FORWARD_CALLBACK ForwardCallback;
};
static_assert(offsetof(BOOT_MANAGER_CALLBACK_PROTOCOL, RegisterCallback) == 8);
static_assert(offsetof(BOOT_MANAGER_CALLBACK_PROTOCOL, ForwardCallback) == 16);

constexpr UINTN BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS = 5;
constexpr UINTN BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE = 6;

inline constexpr EFI_GUID gBootManagerCallbackProtocolGuid = {
    0x0C817335, 0x77C3, 0x4743, {0x99, 0xA1, 0x94, 0x26, 0xCF, 0x17, 0xA4, 0x95}};
