// The configuration table lookup and the HOB-list walks. The HOB list carries no total length,
// so each walk trusts only what every HOB must hold: a header whose length covers at least the
// header itself. A shorter length could never be stepped over and ends the walk.
#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "uefi/hob.h"

EFI_STATUS GetConfigurationTable(const EFI_GUID *Guid, VOID **Table) {
  *Table = nullptr;
  for (UINTN I = 0; I < gST->NumberOfTableEntries; ++I) {
    if (GuidEqual(gST->ConfigurationTable[I].VendorGuid, *Guid)) {
      *Table = gST->ConfigurationTable[I].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

VOID *GetHobList() {
  if (mHobList == nullptr) GetConfigurationTable(&gEfiHobListGuid, &mHobList);
  return mHobList;
}

VOID *GetNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart) {
  const UINT8 *Hob = static_cast<const UINT8 *>(HobStart);
  if (Hob == nullptr) return nullptr;
  for (;;) {
    const UINT16 Type = ReadUnaligned16(Hob);
    const UINT16 Length = ReadUnaligned16(Hob + 2);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < HOB_HEADER_SIZE) return nullptr;
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= GUID_HOB_DATA_OFFSET &&
        GuidBytesEqual(Hob + GUID_HOB_NAME_OFFSET, *Guid)) {
      return const_cast<UINT8 *>(Hob);
    }
    Hob += Length;
  }
}

UINTN GetGuidHobDataSize(const VOID *GuidHob) {
  return ReadUnaligned16(static_cast<const UINT8 *>(GuidHob) + 2) - GUID_HOB_DATA_OFFSET;
}

UINT32 GetBootMode() {
  const UINT8 *Hob = static_cast<const UINT8 *>(GetHobList());
  if (Hob == nullptr || ReadUnaligned16(Hob) != EFI_HOB_TYPE_HANDOFF ||
      ReadUnaligned16(Hob + 2) < PHIT_BOOT_MODE_OFFSET + 4) {
    return BOOT_WITH_FULL_CONFIGURATION;
  }
  return ReadUnaligned32(Hob + PHIT_BOOT_MODE_OFFSET);
}
