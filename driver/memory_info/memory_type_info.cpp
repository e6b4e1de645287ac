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
    mMemoryTypeCallbackRegistry = LocateSibling(&gBootManagerCallbackProtocolGuid,
                                                &BOOT_MANAGER_CALLBACK_PROTOCOL::RegisterCallback,
                                                &BOOT_MANAGER_CALLBACK_PROTOCOL::ForwardCallback);
    if (mMemoryTypeCallbackRegistry == nullptr) return EFI_NOT_FOUND;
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

  // The 800-byte record is pool, not stack: the callback runs on the boot manager's stack.
  // Without it nothing is written and the next callback tries again.
  auto *Record = static_cast<EFI_MEMORY_TYPE_INFORMATION *>(
      AllocateZeroPool(MEMORY_TYPE_RECORD_ENTRIES * sizeof(EFI_MEMORY_TYPE_INFORMATION)));
  if (Record == nullptr) return EFI_SUCCESS;
  const UINTN RecordSize = (BuildMemoryTypeRecord(Hob, static_cast<const UINT8 *>(Statistics), Record) + 1) * kEntrySize;

  // Written with the attributes it is stored with, 3 when it cannot be read.
  UINT32 Attributes = VARIABLE_ATTRIBUTES_NV_BS;
  UINTN StoredSize = 0;
  VOID *Stored = nullptr;
  const EFI_STATUS Status = ProbeVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid, &Attributes, &StoredSize, &Stored);
  if (Status == EFI_OUT_OF_RESOURCES) {
    FreePool(Record);
    return EFI_SUCCESS;
  }
  if (!VariableAlreadyHolds(Stored, StoredSize, Record, RecordSize)) {
    gRT->SetVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid, Attributes, RecordSize, Record);
  }
  if (Stored != nullptr) FreePool(Stored);
  FreePool(Record);
  mLastMemoryMapSaved = TRUE;
  Forward(Arg1);
  return EFI_SUCCESS;
}

VOID EFIAPI SyncMemoryTypeInformation(EFI_EVENT, VOID *) {
  if (mMemoryTypeInfoSynced) return;

  // Without a record there is nothing to fold: MemoryTypeInformation goes. A record that is
  // there but cannot be read now (a device error, no pool, one that grew between the two reads)
  // is no absent one: MemoryTypeInformation stays as it is and the next installation tries again.
  UINTN RecordedSize = 0;
  VOID *Stored = nullptr;
  const EFI_STATUS Read = ProbeVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid, nullptr, &RecordedSize, &Stored);
  if (EFI_ERROR(Read) && Read != EFI_NOT_FOUND) return;
  UINT8 *Recorded = nullptr;
  UINTN WriteSize = 0;
  if (Stored != nullptr) {
    // One entry more than stored, for the terminator added to a record without one.
    Recorded = static_cast<UINT8 *>(ReallocatePool(RecordedSize, RecordedSize + kEntrySize, Stored));
    const MEMORY_TYPE_ARRAY Hob = FindMemoryTypeHob();
    if (Recorded == nullptr || Hob.Bytes == nullptr) {
      FreePool(Recorded != nullptr ? Recorded : Stored);
      return;
    }
    WriteSize = MergeMemoryTypeRecord(Recorded, RecordedSize, Hob);
  }

  // Written with the attributes it has, 3 when it cannot be read.
  UINT32 Attributes = VARIABLE_ATTRIBUTES_NV_BS;
  UINTN CurrentSize = 0;
  VOID *Current = nullptr;
  if (ProbeVariable(kMemoryTypeInformationName, &gEfiMemoryTypeInformationGuid, &Attributes, &CurrentSize, &Current) ==
      EFI_OUT_OF_RESOURCES) {
    if (Recorded != nullptr) FreePool(Recorded);
    return;
  }

  // Without a recorded value the size is 0 and the data NULL: MemoryTypeInformation is deleted.
  // A merged record that is already stored as it would be written is left alone.
  if (Recorded == nullptr || !VariableAlreadyHolds(Current, CurrentSize, Recorded, WriteSize)) {
    gRT->SetVariable(kMemoryTypeInformationName, &gEfiMemoryTypeInformationGuid, Attributes, WriteSize, Recorded);
  }
  if (Current != nullptr) FreePool(Current);
  if (Recorded != nullptr) FreePool(Recorded);
  mMemoryTypeInfoSynced = TRUE;
}
