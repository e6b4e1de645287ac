#include "memory_info/memory_type_info.h"

#include "boot_manager_callback.h"
#include "core/platform_variables.h"
#include "lib/firmware_helpers.h"
#include "platform_guids.h"

namespace {
BOOT_MANAGER_CALLBACK_PROTOCOL *mMemoryTypeCallbackRegistry;
}

EFI_STATUS RegisterMemoryTypeCallback() {
  if (mMemoryTypeCallbackRegistry == nullptr) {
    VOID *Interface = nullptr;
    const EFI_STATUS Status = gBS->LocateProtocol(&gBootManagerCallbackProtocolGuid, nullptr, &Interface);
    if (EFI_ERROR(Status)) return Status;
    mMemoryTypeCallbackRegistry = static_cast<BOOT_MANAGER_CALLBACK_PROTOCOL *>(Interface);
  }
  UINT64 Scratch = 0;
  mMemoryTypeCallbackRegistry->RegisterCallback(BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE, SaveLastMemoryMapInfo,
                                                nullptr, &Scratch);
  return EFI_SUCCESS;
}

EFI_STATUS DeleteLastMemoryMapInfo() {
  VOID *Interface = nullptr;
  const EFI_STATUS Status = gBS->LocateProtocol(&gEfiVariableWriteArchProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  gRT->SetVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid, VARIABLE_ATTRIBUTES_NV_BS, 0, nullptr);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SaveLastMemoryMapInfo(VOID *Arg1, VOID *, VOID *, VOID *) {
  if (mMemoryTypeCallbackRegistry != nullptr) mMemoryTypeCallbackRegistry->ForwardCallback(Arg1, nullptr, nullptr, nullptr);
  return EFI_SUCCESS;
}

VOID EFIAPI SyncMemoryTypeInformation(EFI_EVENT, VOID *) {}
