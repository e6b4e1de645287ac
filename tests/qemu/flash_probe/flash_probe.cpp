// FlashProbeDxe.efi: a DXE driver the QEMU test puts into the platform image just before
// PlatformHookDxe. It does what a platform's earlier phases do for the hook driver and what no
// application can do that early: it installs a copy of the HOB list with a platform flags HOB
// asking for LastMemoryMapInfomation to be discarded. And it records, from notifications, what
// the hook driver found when it started (FLASH_PROBE_RECORD), for the harness to check at
// boot-manager time.
#include "boot_manager_callback.h"
#include "flash_probe_record.h"
#include "hob_list_with_flags.h"
#include "platform_guids.h"
#include "platform_hook.h"
#include "uefi/hob.h"
#include "uefi/system_table.h"

namespace {
using namespace flash_probe;

constinit EFI_BOOT_SERVICES *mBs = nullptr;
constinit FLASH_PROBE_RECORD mRecord = {kFlashProbeSignature, 0, 0, 0, 0, 0, 0, {0, 0}, nullptr, nullptr};
constinit VOID *mHookRegistration = nullptr;
constinit VOID *mVariableWriteRegistration = nullptr;

bool Installed(const EFI_GUID &Protocol) {
  VOID *Interface = nullptr;
  return !EFI_ERROR(mBs->LocateProtocol(&Protocol, nullptr, &Interface));
}

// Runs inside the hook driver's InstallMultipleProtocolInterfaces: TPL_CALLBACK is above the
// TPL_APPLICATION its entry point runs at.
VOID EFIAPI HookInstalled(EFI_EVENT, VOID *) {
  VOID *Interface = nullptr;
  while (!EFI_ERROR(mBs->LocateProtocol(&gPlatformHookProtocolGuid, mHookRegistration, &Interface))) {
    ++mRecord.HookInstalls;
    mRecord.VariableWriteAtHookInstall = Installed(gEfiVariableWriteArchProtocolGuid);
    mRecord.RegistryAtHookInstall = Installed(gBootManagerCallbackProtocolGuid);
  }
}

VOID EFIAPI VariableWriteInstalled(EFI_EVENT, VOID *) {
  VOID *Interface = nullptr;
  while (!EFI_ERROR(mBs->LocateProtocol(&gEfiVariableWriteArchProtocolGuid, mVariableWriteRegistration, &Interface))) {
    if (mRecord.HookInstalls != 0) ++mRecord.VariableWriteAfterHook;
  }
}

VOID WatchInstallations(const EFI_GUID &Protocol, EFI_EVENT_NOTIFY Notify, VOID **Registration) {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(mBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, &Event))) return;
  mBs->RegisterProtocolNotify(&Protocol, Event, Registration);
}

VOID *FirmwareHobList(const EFI_SYSTEM_TABLE *St) {
  for (UINTN I = 0; I < St->NumberOfTableEntries; ++I) {
    if (GuidEqual(St->ConfigurationTable[I].VendorGuid, gEfiHobListGuid)) return St->ConfigurationTable[I].VendorTable;
  }
  return nullptr;
}

// The HOB list with the platform flags HOB; NULL when the list is not walkable or pool is short.
VOID *HobListWithFlags(const UINT8 *Original) {
  const UINTN End = hob_list_with_flags::LengthBeforeEnd(Original);
  VOID *Memory = nullptr;
  if (End == 0 || EFI_ERROR(mBs->AllocatePool(EfiBootServicesData, hob_list_with_flags::CopySize(End), &Memory))) return nullptr;
  hob_list_with_flags::WriteCopy(mBs, Original, End, static_cast<UINT8 *>(Memory));
  return Memory;
}
}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mBs = SystemTable->BootServices;
  mRecord.HookBeforeProbe = Installed(gPlatformHookProtocolGuid);
  mRecord.VariableWriteAtProbeStart = Installed(gEfiVariableWriteArchProtocolGuid);
  mRecord.FirmwareHobList = FirmwareHobList(SystemTable);
  if (mRecord.FirmwareHobList != nullptr) {
    VOID *Copy = HobListWithFlags(static_cast<const UINT8 *>(mRecord.FirmwareHobList));
    if (Copy != nullptr && !EFI_ERROR(mBs->InstallConfigurationTable(&gEfiHobListGuid, Copy))) mRecord.HobListWithFlags = Copy;
  }
  WatchInstallations(gPlatformHookProtocolGuid, HookInstalled, &mHookRegistration);
  WatchInstallations(gEfiVariableWriteArchProtocolGuid, VariableWriteInstalled, &mVariableWriteRegistration);
  EFI_HANDLE Handle = nullptr;
  mBs->InstallProtocolInterface(&Handle, &gFlashProbeProtocolGuid, EFI_NATIVE_INTERFACE, &mRecord);
  return EFI_SUCCESS;
}
