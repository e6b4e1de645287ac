// Memory-type bookkeeping. The Id 6 callback records, per memory type of this boot's
// MemoryTypeInformation HOB, the pages the DXE core's statistics table shows in use, in
// LastMemoryMapInfomation; the trigger protocol's installation raises each recorded count to at
// least this boot's bin size and stores the result as MemoryTypeInformation for later boots.
// The array walks, and how they stay inside outside bytes, are in memory_type_arrays.
#include "memory_info/memory_type_info.h"

#include "boot_manager_callback.h"
#include "memory_info/memory_type_arrays.h"
#include "core/platform_variables.h"
#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "uefi/hob.h"
#include "uefi/memory_type_information.h"

namespace {
BOOT_MANAGER_CALLBACK_PROTOCOL *mMemoryTypeCallbackRegistry;
// Set once LastMemoryMapInfomation has been recorded this boot.
BOOLEAN mLastMemoryMapSaved;
// Set once MemoryTypeInformation has been written (or deleted) this boot.
BOOLEAN mMemoryTypeInfoSynced;

constexpr UINTN kEntrySize = MEMORY_TYPE_INFORMATION_ENTRY_SIZE;

// This boot's bin sizes: the data of the first MemoryTypeInformation HOB, or Entries 0 and
// Bytes NULL when there is none.
MEMORY_TYPE_ARRAY FindMemoryTypeHob() {
  VOID *HobList = nullptr;
  GetConfigurationTable(&gEfiHobListGuid, &HobList);
  const UINT8 *Hob = static_cast<const UINT8 *>(GetNextGuidHob(&gEfiMemoryTypeInformationGuid, HobList));
  if (Hob == nullptr) return {nullptr, 0};
  return {Hob + GUID_HOB_DATA_OFFSET, GetGuidHobDataSize(Hob) / kEntrySize};
}

// The callback only runs once registered, so the registry is known; a direct call before
// that forwards nothing.
VOID Forward(VOID *Arg1) {
  if (mMemoryTypeCallbackRegistry != nullptr) mMemoryTypeCallbackRegistry->ForwardCallback(Arg1, nullptr, nullptr, nullptr);
}
}  // namespace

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
  // Whatever attributes another writer stored it with; a record that stays is a failure, so
  // that the retry stays armed.
  return DeleteVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid);
}

EFI_STATUS EFIAPI SaveLastMemoryMapInfo(VOID *Arg1, VOID *, VOID *, VOID *) {
  if (mLastMemoryMapSaved) {
    Forward(Arg1);
    return EFI_SUCCESS;
  }
  VOID *Statistics = nullptr;
  if (EFI_ERROR(GetConfigurationTable(&gEfiMemoryTypeInformationGuid, &Statistics)) || Statistics == nullptr) {
    return EFI_SUCCESS;
  }
  const MEMORY_TYPE_ARRAY Hob = FindMemoryTypeHob();
  if (Hob.Bytes == nullptr) return EFI_SUCCESS;

  EFI_MEMORY_TYPE_INFORMATION Record[MEMORY_TYPE_RECORD_ENTRIES];
  ZeroMem(Record, sizeof(Record));
  const UINTN RecordSize = (BuildMemoryTypeRecord(Hob, static_cast<const UINT8 *>(Statistics), Record) + 1) * kEntrySize;

  UINT32 Attributes = 0;
  UINTN StoredSize = 0;
  VOID *Stored = nullptr;
  EFI_STATUS Status = gRT->GetVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid, &Attributes, &StoredSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Stored = AllocateZeroPool(StoredSize);
    if (Stored == nullptr) return EFI_SUCCESS;
    Status = gRT->GetVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid, &Attributes, &StoredSize, Stored);
  }
  if (EFI_ERROR(Status)) Attributes = VARIABLE_ATTRIBUTES_NV_BS;
  // A flash write wears the part and costs milliseconds: a record that is already stored as
  // it would be written is left alone.
  const bool Unchanged = !EFI_ERROR(Status) && Stored != nullptr && StoredSize == RecordSize &&
                         CompareMem(Stored, Record, RecordSize) == 0;
  if (!Unchanged) gRT->SetVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid, Attributes, RecordSize, Record);
  if (Stored != nullptr) FreePool(Stored);
  mLastMemoryMapSaved = TRUE;
  Forward(Arg1);
  return EFI_SUCCESS;
}

VOID EFIAPI SyncMemoryTypeInformation(EFI_EVENT, VOID *) {
  if (mMemoryTypeInfoSynced) return;

  UINTN RecordedSize = 0;
  UINT8 *Recorded = nullptr;
  EFI_STATUS Status = gRT->GetVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid, nullptr, &RecordedSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // One entry more than stored, for the terminator added to a record without one.
    Recorded = static_cast<UINT8 *>(AllocateZeroPool(RecordedSize + kEntrySize));
    if (Recorded == nullptr) return;
    Status = gRT->GetVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid, nullptr, &RecordedSize, Recorded);
  }
  if (EFI_ERROR(Status) && Recorded != nullptr) {
    FreePool(Recorded);
    Recorded = nullptr;
  }

  UINTN WriteSize = 0;
  if (Recorded != nullptr) {
    const MEMORY_TYPE_ARRAY Hob = FindMemoryTypeHob();
    if (Hob.Bytes == nullptr) {
      FreePool(Recorded);
      return;
    }
    WriteSize = MergeMemoryTypeRecord(Recorded, RecordedSize, Hob);
  }

  UINT32 Attributes = 0;
  UINTN CurrentSize = 0;
  VOID *Current = nullptr;
  Status = gRT->GetVariable(kMemoryTypeInformationName, &gEfiMemoryTypeInformationGuid, &Attributes, &CurrentSize,
                            nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Current = AllocateZeroPool(CurrentSize);
    if (Current == nullptr) {
      if (Recorded != nullptr) FreePool(Recorded);
      return;
    }
    Status = gRT->GetVariable(kMemoryTypeInformationName, &gEfiMemoryTypeInformationGuid, &Attributes, &CurrentSize,
                              Current);
  }
  if (EFI_ERROR(Status)) Attributes = VARIABLE_ATTRIBUTES_NV_BS;

  // Without a recorded value the size is 0 and the data NULL: MemoryTypeInformation is deleted.
  gRT->SetVariable(kMemoryTypeInformationName, &gEfiMemoryTypeInformationGuid, Attributes, WriteSize, Recorded);
  if (Current != nullptr) FreePool(Current);
  if (Recorded != nullptr) FreePool(Recorded);
  mMemoryTypeInfoSynced = TRUE;
}
