// The harness's groups of checks, in the order the entry point runs them.
#pragma once

#include "platform_hook.h"
#include "uefi/base.h"

namespace hook_harness {

// After StartImage: the published interface and the registrations made during start-up.
// Returns the interface when it was found with a callable Notify, else NULL.
const PLATFORM_HOOK_PROTOCOL *CheckStartup(EFI_HANDLE DriverImage);

// Hands PlatformHookDxe.fv and PlatformHookDxeUnmet.fv to the DXE core and has its dispatcher
// start the driver, with the registry and variable writes arriving after it (the run script's
// third boot). Returns the interface as CheckStartup does.
const PLATFORM_HOOK_PROTOCOL *DispatchDriverFromVolume();

// Every hook id of the dispatch table, and ids outside it, in phases 0 to 3, twice over:
// results, signalled groups, Id 5 registrations and the TPL left behind. Needs the group
// members.
VOID RunDispatchCases(const PLATFORM_HOOK_PROTOCOL &Hook);

// Each event-group hook called at TPL_APPLICATION and at TPL_CALLBACK. Needs the group members.
VOID RunEventGroupCases(const PLATFORM_HOOK_PROTOCOL &Hook);

// Runs the callbacks the driver registered and checks that each passes the call on.
VOID RunCallbackCases();

// Runs the Id 6 callback once and installs the memory-information trigger, checking
// LastMemoryMapInfomation and MemoryTypeInformation against the firmware's statistics table
// and HOB. Needs the Id 6 registration made at start-up, before any other run of it.
VOID RunMemoryTypeCases();

// Puts a Driver#### option naming TestOptionDriver.efi and a DriverOrder with an entry too
// many, runs the Id 5 callback, and checks the driver's LoadOptions and the pruned order.
// Needs the Id 5 registration of the dispatch cases.
VOID RunDriverOptionCases();

// An option whose driver appends to BootOrder: the Id 5 callback must reset the machine warm
// and never return. Prints the summary first, since the reset ends the run; runs in a boot of
// its own (the run script's second). Needs an Id 5 registration.
VOID RunBootOrderResetCase();
// Hook 0x10030 in both phases with a stand-in boot-option service: LWO and MorvatWolInfo in
// the real variable store and the single service call. Must come before any other call of
// hook 0x10030, since the driver does that work once per boot.
VOID RunWolCases(const PLATFORM_HOOK_PROTOCOL &Hook);

// Hook 0x10037 with stand-in EC access and platform data protocols (the firmware's own MP
// services): the registers read, in order, and that the boot goes on.
VOID RunCpuRatioCases(const PLATFORM_HOOK_PROTOCOL &Hook);

// Hook 0x10015 on a flash-update boot, in a second driver instance started on a copy of the HOB
// list with boot mode 0x12 and a capsule HOB: an accepted capsule lets the hook return.
VOID RunCapsuleCases(const PLATFORM_HOOK_PROTOCOL &Hook);
// Hook 0x10021 on an S4 resume, in another driver instance started on a copy of the HOB list
// with boot mode 5, with the firmware's own text-to-device-path protocol: the Windows Boot
// Manager first in BootOrder takes the fast path (nothing connected); the file name in another
// case does not. Puts BootOrder and the variables it wrote back.
VOID RunS4FastPathCases();
// After the summary: a capsule refused, the same one on its digest, or one whose genuine BIOS
// image file is marked deleted and followed by a forged one. Shows the failure message and
// powers the machine off; returns (after a FAIL line) only when it did not.
enum class CapsuleRefusal { DigestDiffers, DeletedGenuineFile };
VOID RunCapsuleRefusal(CapsuleRefusal Kind);

}  // namespace hook_harness
