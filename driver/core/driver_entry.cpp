// Image entry point: keep the firmware tables, publish PLATFORM_HOOK_PROTOCOL, and arm the
// memory-type bookkeeping and the connect event group. Never fails; the driver stays resident.
#include "connect_policy/connect_lists.h"
#include "core/hook_dispatch.h"
#include "lib/firmware_helpers.h"
#include "boot_manager_callback.h"
#include "memory_info/memory_type_info.h"
#include "platform_guids.h"
#include "uefi/hob.h"

EFI_HANDLE mPlatformHookHandle;

namespace {
constexpr UINTN kFlagsByteOffset = 24;  // within the HOB's data
constexpr UINT8 kDiscardLastMemoryMapBit = 0x04;

// Registry retry: registers the Id 6 callback once the boot manager's registry exists.
VOID EFIAPI RegistryRetryNotify(EFI_EVENT Event, VOID *) {
  if (!EFI_ERROR(RegisterMemoryTypeCallback())) gBS->CloseEvent(Event);
}

// Variable-write retry: deletes the memory map record once variables can be written.
VOID EFIAPI VariableWriteRetryNotify(EFI_EVENT Event, VOID *) {
  if (!EFI_ERROR(DeleteLastMemoryMapInfo())) gBS->CloseEvent(Event);
}

// Whether the platform asks for LastMemoryMapInfomation to be discarded this boot. No HOB
// list: yes. No flags HOB, or one too short to hold the flags byte: no, the platform did not
// ask.
bool PlatformAsksToDiscardMemoryMap() {
  VOID *HobList = nullptr;
  if (EFI_ERROR(GetConfigurationTable(&gEfiHobListGuid, &HobList))) return true;
  const UINT8 *Hob = static_cast<const UINT8 *>(GetNextGuidHob(&gPlatformFlagsHobGuid, HobList));
  if (Hob == nullptr || GetGuidHobDataSize(Hob) <= kFlagsByteOffset) return false;
  return (Hob[GUID_HOB_DATA_OFFSET + kFlagsByteOffset] & kDiscardLastMemoryMapBit) != 0;
}
}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  GetHobList();
  VOID *DxeServices = nullptr;
  GetConfigurationTable(&gEfiDxeServicesTableGuid, &DxeServices);
  gDS = static_cast<DXE_SERVICES *>(DxeServices);
  gImageHandle = ImageHandle;

  gBS->InstallMultipleProtocolInterfaces(&mPlatformHookHandle, &gPlatformHookProtocolGuid,
                                         const_cast<PLATFORM_HOOK_PROTOCOL *>(&mPlatformHookInterface), nullptr);

  if (EFI_ERROR(RegisterMemoryTypeCallback())) {
    VOID *Registration = nullptr;
    CreateProtocolNotifyEvent(&gBootManagerCallbackProtocolGuid, TPL_NOTIFY, RegistryRetryNotify, &Registration);
  }

  EFI_EVENT SyncEvent = nullptr;
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SyncMemoryTypeInformation, nullptr, &SyncEvent);
  VOID *SyncRegistration = nullptr;
  gBS->RegisterProtocolNotify(&gMemoryInfoTriggerProtocolGuid, SyncEvent, &SyncRegistration);

  if (PlatformAsksToDiscardMemoryMap() && EFI_ERROR(DeleteLastMemoryMapInfo())) {
    VOID *Registration = nullptr;
    CreateProtocolNotifyEvent(&gEfiVariableWriteArchProtocolGuid, TPL_CALLBACK, VariableWriteRetryNotify,
                              &Registration);
  }

  // TPL_CALLBACK, not TPL_NOTIFY: the connect notify reads variables and connects controllers,
  // which the UEFI specification allows only up to TPL_CALLBACK.
  EFI_EVENT ConnectEvent = nullptr;
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, FastBootConnectNotify, nullptr, &gPlatformConnectEventGroupGuid,
                     &ConnectEvent);
  return EFI_SUCCESS;
}
