// Loading and starting the Driver#### options from the boot manager's Id 5 callback.
#pragma once

#include "uefi/base.h"

// Hook 0x10022, phase 1: registers DriverOptionCallback under Id 5, again on every call.
EFI_STATUS EFIAPI RegisterDriverOptionCallback(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
// The Id 5 callback. Passes its whole argument list on first.
EFI_STATUS EFIAPI DriverOptionCallback(VOID *Arg1, VOID *Arg2, VOID *Arg3, VOID *Arg4);
