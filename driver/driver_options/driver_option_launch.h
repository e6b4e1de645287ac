// Loading and starting the Driver#### options from the boot manager's Id 5 callback.
#pragma once

#include "uefi/base.h"

// Hook 0x10022, phase 1: registers DriverOptionCallback under Id 5, again on every call.
// Returns EFI_NOT_FOUND while the registry is missing or lacks a member the driver calls,
// else RegisterCallback's status.
EFI_STATUS EFIAPI RegisterDriverOptionCallback(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);

// The Id 5 callback. Passes its whole argument list on first; then, when DriverOrder and
// BootOrder exist, collects the options, launches them at TPL_APPLICATION and restarts the
// machine warm (never returning) when BootOrder changed meanwhile. Otherwise EFI_SUCCESS, or
// the collection's error.
EFI_STATUS EFIAPI DriverOptionCallback(VOID *Arg1, VOID *Arg2, VOID *Arg3, VOID *Arg4);

// Starts, in DriverOrder order, every listed option that is active; when one that asks for a
// reconnect started, disconnects every handle and connects them all again, recursively, until
// the dispatcher has nothing more to start. DriverOrder's read error, else EFI_SUCCESS.
EFI_STATUS LaunchDriverOptions();

// Connects the controllers along the option's first device path, loads and starts its image,
// handing it the option's optional data as LoadOptions. EFI_NOT_FOUND when no option has the
// number, EFI_CRC_ERROR when its record's CRC differs from Crc32 (nothing loaded), else
// LoadImage's error or StartImage's status. An image that LoadImage refuses with
// EFI_SECURITY_VIOLATION (loaded, but not to be started) is unloaded again.
EFI_STATUS StartDriverOption(UINT16 OptionNumber, UINT32 Crc32);
