// HookHarness.efi: an EFI application that plays the platform boot manager for
// PlatformHookDxe.efi. It publishes a recording callback registry, loads and starts the driver
// from its own disk, drives the hook protocol and the registered callbacks, prints one line per
// failed check and "N passed, N failed", and powers the machine off (through a refused update
// capsule, whose message the run script looks for after the summary). Marker files on its drive
// choose other runs: the BootOrder reset, the driver dispatched from volumes handed to the DXE
// core, and the driver the DXE core started from the platform's flash image (or, in an image
// whose copy waits for what never comes, left alone).
#include "cases.h"
#include "checks.h"
#include "console.h"
#include "driver_loader.h"
#include "event_group_members.h"
#include "fake_registry.h"
#include "flash_dispatch_cases.h"
#include "harness.h"
#include "own_file.h"

namespace hook_harness {

EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;
EFI_HANDLE gImageHandle;

EFI_TPL CurrentTpl() {
  const EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

namespace {
constexpr const CHAR16 *kDriverFileName = u"\\PlatformHookDxe.efi";

// Publishes the registry, then loads and starts the driver, so that the driver finds the
// registry during its start-up. NULL when a step failed (already reported).
const PLATFORM_HOOK_PROTOCOL *StartDriver() {
  constexpr const CHAR16 *kWhere = u"start-up";
  if (!CheckSuccess(kWhere, u"installing the callback registry", InstallFakeRegistry())) return nullptr;
  EFI_HANDLE DriverImage = nullptr;
  if (!CheckSuccess(kWhere, u"LoadImage of \\PlatformHookDxe.efi", LoadImageFromOwnDevice(kDriverFileName, &DriverImage))) {
    return nullptr;
  }
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  const EFI_STATUS Status = gBS->StartImage(DriverImage, &ExitDataSize, &ExitData);
  if (ExitData != nullptr) gBS->FreePool(ExitData);
  if (!CheckSuccess(kWhere, u"StartImage", Status)) return nullptr;
  return CheckStartup(DriverImage);
}

// The run script's second boot puts this file on the drive: that boot checks only the warm
// reset a driver option changing BootOrder must cause, since the reset ends the machine.
constexpr const CHAR16 *kResetRunMarker = u"\\BootOrderResetRun.efi";

bool IsBootOrderResetRun() {
  EFI_HANDLE Image = nullptr;
  if (EFI_ERROR(LoadImageFromOwnDevice(kResetRunMarker, &Image))) return false;
  gBS->UnloadImage(Image);
  return true;
}

// Start-up and hook 0x10022 phase 1 (the Id 5 registration), then the reset case.
VOID RunBootOrderResetRun() {
  const PLATFORM_HOOK_PROTOCOL *Hook = StartDriver();
  if (Hook == nullptr) return;
  CheckEqual(u"driver options", u"hook 0x10022 phase 1 result", 3, Hook->Notify(0x10022, 1, nullptr, 0));
  RunBootOrderResetCase();
}

// The run script's third boot puts the driver's volumes on the drive: that boot gets the driver
// from the DXE core's dispatcher instead, and runs every case on that instance.
constexpr const CHAR16 *kVolumeRunMarker = u"\\PlatformHookDxe.fv";

bool IsVolumeDispatchRun() { return OwnFileExists(kVolumeRunMarker); }

VOID RunAllCases(const PLATFORM_HOOK_PROTOCOL *Hook) {
  if (Hook == nullptr) return;
  RunWolCases(*Hook);  // first: its hook works once per boot
  RunCpuRatioCases(*Hook);
  if (CheckSuccess(u"event groups", u"creating the member events", CreateGroupMembers())) {
    RunDispatchCases(*Hook);
    RunEventGroupCases(*Hook);
  }
  CloseGroupMembers();
  RunMemoryTypeCases();
  RunCallbackCases();
  RunDriverOptionCases();
  RunCapsuleCases(*Hook);  // its second driver instance runs on a flash-update HOB list
  RunS4FastPathCases();    // after it: a third instance, on an S4 resume copy of the HOB list
}
}  // namespace
}  // namespace hook_harness

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  using namespace hook_harness;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  gImageHandle = ImageHandle;

  if (IsBootOrderResetRun()) {
    PrintLine(u"HookHarness: checking that a changed BootOrder restarts the machine");
    RunBootOrderResetRun();
    PrintCheckSummary();
    gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  }
  if (IsFlashImageUnmetRun()) {
    PrintLine(u"HookHarness: checking a platform image whose driver waits for what never comes");
    RunUnmetFlashImageCases();
    PrintCheckSummary();
    gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  }
  if (IsFlashImageRun()) {
    PrintLine(u"HookHarness: checking PlatformHookDxe in the platform image, dispatched from flash");
    RunAllCases(CheckDriverStartedFromFlash());
  } else if (IsVolumeDispatchRun()) {
    PrintLine(u"HookHarness: checking PlatformHookDxe.fv, dispatched by the DXE core");
    RunAllCases(DispatchDriverFromVolume());
  } else {
    PrintLine(u"HookHarness: checking PlatformHookDxe.efi");
    RunAllCases(StartDriver());
  }
  PrintCheckSummary();
  // Powers the machine off itself. The volume boot refuses the capsule a PI reader reads
  // differently from a walk that ignores file states.
  RunCapsuleRefusal(IsVolumeDispatchRun() ? CapsuleRefusal::DeletedGenuineFile : CapsuleRefusal::DigestDiffers);
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
