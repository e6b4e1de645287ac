// A copy of the firmware's HOB list with one HOB more before its end: a platform flags HOB
// asking for LastMemoryMapInfomation to be discarded, the PHIT HOB's EndOfHobList moved to the
// new end. FlashProbeDxe installs one at DXE time, the harness's volume dispatch at
// boot-manager time; both then let the hook driver start on it.
#pragma once

#include "platform_guids.h"
#include "uefi/hob.h"
#include "uefi/system_table.h"

namespace hob_list_with_flags {
constexpr UINTN kFlagsByte = 24;  // of the platform flags HOB's data
constexpr UINT8 kDiscardLastMemoryMap = 0x04;
constexpr UINTN kFlagsHobLength = GUID_HOB_DATA_OFFSET + 32;
constexpr UINTN kPhitEndOfHobList = 48;
constexpr UINTN kLargestHobList = 1 << 20;

// The bytes before the end-of-list HOB; 0 when a HOB is shorter than its header or the list
// runs past kLargestHobList.
inline UINTN LengthBeforeEnd(const UINT8 *Original) {
  UINTN End = 0;
  while (ReadUnaligned16(Original + End) != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    const UINT16 Length = ReadUnaligned16(Original + End + 2);
    if (Length < HOB_HEADER_SIZE || End + Length > kLargestHobList) return 0;
    End += Length;
  }
  return End;
}

// How much pool the copy of a list of LengthBeforeEnd bytes takes.
constexpr UINTN CopySize(UINTN End) { return End + kFlagsHobLength + HOB_HEADER_SIZE; }

// Writes the copy into Copy, CopySize(End) bytes.
inline VOID WriteCopy(EFI_BOOT_SERVICES *Bs, const UINT8 *Original, UINTN End, UINT8 *Copy) {
  Bs->CopyMem(Copy, const_cast<UINT8 *>(Original), End);
  UINT8 *Flags = Copy + End;
  Bs->SetMem(Flags, kFlagsHobLength + HOB_HEADER_SIZE, 0);
  WriteUnaligned16(Flags, EFI_HOB_TYPE_GUID_EXTENSION);
  WriteUnaligned16(Flags + 2, kFlagsHobLength);
  Bs->CopyMem(Flags + 8, const_cast<EFI_GUID *>(&gPlatformFlagsHobGuid), sizeof(EFI_GUID));
  Flags[GUID_HOB_DATA_OFFSET + kFlagsByte] = kDiscardLastMemoryMap;
  UINT8 *EndHob = Flags + kFlagsHobLength;
  WriteUnaligned16(EndHob, EFI_HOB_TYPE_END_OF_HOB_LIST);
  WriteUnaligned16(EndHob + 2, HOB_HEADER_SIZE);
  const UINT64 EndAddress = reinterpret_cast<UINT64>(EndHob);
  WriteUnaligned32(Copy + kPhitEndOfHobList, static_cast<UINT32>(EndAddress));
  WriteUnaligned32(Copy + kPhitEndOfHobList + 4, static_cast<UINT32>(EndAddress >> 32));
}
}  // namespace hob_list_with_flags
