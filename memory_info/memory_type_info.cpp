// Memory-type bookkeeping. The Id 6 callback records, per memory type of this boot's
// MemoryTypeInformation HOB, the pages the DXE core's statistics table shows in use, in
// LastMemoryMapInfomation; the trigger protocol's installation raises each recorded count to at
// least this boot's bin size and stores the result as MemoryTypeInformation for later boots.
//
// Every array here is outside bytes. The HOB and the stored variables have a length and are
// walked no further than it, terminator or not. The statistics table has none: its walk ends
// at the first Type of EfiMaxMemoryType or above (a newer firmware ends it with a higher
// Type) and after at most one entry per memory type and a terminator.
#include "memory_info/memory_type_info.h"

#include "boot_manager_callback.h"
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

constexpr UINTN kRecordEntries = 100;  // LastMemoryMapInfomation, terminator included
constexpr UINTN kRecordDataEntries = kRecordEntries - 1;
constexpr UINTN kStatisticsMaxEntries = EfiMaxMemoryType + 1;
constexpr UINTN kEntrySize = MEMORY_TYPE_INFORMATION_ENTRY_SIZE;

// An EFI_MEMORY_TYPE_INFORMATION array of which Entries whole entries may be read.
struct MemoryTypeArray {
  const UINT8 *Bytes;
  UINTN Entries;
};

UINT32 EntryType(const UINT8 *Bytes, UINTN Index) { return ReadUnaligned32(Bytes + Index * kEntrySize); }
UINT32 EntryPages(const UINT8 *Bytes, UINTN Index) { return ReadUnaligned32(Bytes + Index * kEntrySize + 4); }

// This boot's bin sizes: the data of the first MemoryTypeInformation HOB, or Entries 0 and
// Bytes NULL when there is none.
MemoryTypeArray FindMemoryTypeHob() {
  VOID *HobList = nullptr;
  GetConfigurationTable(&gEfiHobListGuid, &HobList);
  const UINT8 *Hob = static_cast<const UINT8 *>(GetNextGuidHob(&gEfiMemoryTypeInformationGuid, HobList));
  if (Hob == nullptr) return {nullptr, 0};
  return {Hob + GUID_HOB_DATA_OFFSET, GetGuidHobDataSize(Hob) / kEntrySize};
}

// The first statistics entry of Type, or NULL.
const UINT8 *FindStatisticsEntry(const UINT8 *Statistics, UINT32 Type) {
  for (UINTN I = 0; I < kStatisticsMaxEntries; ++I) {
    const UINT32 Found = EntryType(Statistics, I);
    if (Found >= EfiMaxMemoryType) return nullptr;
    if (Found == Type) return Statistics + I * kEntrySize;
  }
  return nullptr;
}

// Fills Record (kRecordEntries entries, zeroed) with the statistics entry of each HOB type, in
// HOB order, at most kRecordDataEntries of them, then the terminator. Returns the entries
// stored before the terminator.
UINTN BuildRecord(const MemoryTypeArray &Hob, const UINT8 *Statistics, EFI_MEMORY_TYPE_INFORMATION *Record) {
  UINTN Stored = 0;
  for (UINTN I = 0; I < Hob.Entries && Stored < kRecordDataEntries; ++I) {
    const UINT32 Type = EntryType(Hob.Bytes, I);
    if (Type == EfiMaxMemoryType) break;
    const UINT8 *Used = FindStatisticsEntry(Statistics, Type);
    if (Used == nullptr) continue;
    Record[Stored].Type = Type;
    Record[Stored].NumberOfPages = ReadUnaligned32(Used + 4);
    ++Stored;
  }
  Record[Stored].Type = EfiMaxMemoryType;
  Record[Stored].NumberOfPages = 0;
  return Stored;
}

// Raises every recorded count below its terminator to the largest bin of the same type in the
// HOB. Recorded holds RecordedSize bytes and room for one entry more: a record that ends
// without a terminator gets one after its last whole entry. The terminator's pages are set to
// 0. Returns the bytes to write: the entries up to and including the terminator.
UINTN MergeRecord(UINT8 *Recorded, UINTN RecordedSize, const MemoryTypeArray &Hob) {
  const UINTN Entries = RecordedSize / kEntrySize;
  UINTN I = 0;
  for (; I < Entries; ++I) {
    const UINT32 Type = EntryType(Recorded, I);
    if (Type == EfiMaxMemoryType) break;
    UINT32 Pages = EntryPages(Recorded, I);
    for (UINTN J = 0; J < Hob.Entries; ++J) {
      const UINT32 HobType = EntryType(Hob.Bytes, J);
      if (HobType == EfiMaxMemoryType) break;
      if (HobType == Type && EntryPages(Hob.Bytes, J) > Pages) Pages = EntryPages(Hob.Bytes, J);
    }
    WriteUnaligned32(Recorded + I * kEntrySize + 4, Pages);
  }
  WriteUnaligned32(Recorded + I * kEntrySize, EfiMaxMemoryType);
  WriteUnaligned32(Recorded + I * kEntrySize + 4, 0);
  return (I + 1) * kEntrySize;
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
  gRT->SetVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid, VARIABLE_ATTRIBUTES_NV_BS, 0, nullptr);
  return EFI_SUCCESS;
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
  const MemoryTypeArray Hob = FindMemoryTypeHob();
  if (Hob.Bytes == nullptr) return EFI_SUCCESS;

  EFI_MEMORY_TYPE_INFORMATION Record[kRecordEntries];
  ZeroMem(Record, sizeof(Record));
  const UINTN RecordSize = (BuildRecord(Hob, static_cast<const UINT8 *>(Statistics), Record) + 1) * kEntrySize;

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
    // One entry more than stored, for the terminator MergeRecord adds to a record without one.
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
    const MemoryTypeArray Hob = FindMemoryTypeHob();
    if (Hob.Bytes == nullptr) {
      FreePool(Recorded);
      return;
    }
    WriteSize = MergeRecord(Recorded, RecordedSize, Hob);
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
