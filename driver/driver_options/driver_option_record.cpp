// Turning a validated Driver#### variable into a PLATFORM_DRIVER_OPTION that owns copies of
// its parts, and freeing such a record.
#include "driver_options/driver_option.h"
#include "lib/firmware_helpers.h"

namespace {

// END_ENTIRE nodes of the copied FilePathList, walked while a whole node header lies inside
// it; a node of Type 0 or with Length below 4 ends the walk.
UINTN CountDevicePaths(const UINT8 *Path, UINTN Length) {
  // The walk goes on past each end node, so a list holding several paths back to back counts them
  // all. A 12-byte node followed by a 4-byte end node moves Offset from 0 to 12 to 16 and gives 1.
  UINTN Count = 0;
  for (UINTN Offset = 0; Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Length;) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path + Offset);
    const UINT16 NodeLength = DevicePathNodeLength(Node);
    // A length below the header size must stop the walk here, since a length of 0 would leave
    // Offset unchanged and loop forever.
    if (Node->Type == 0 || NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;
    if (IsDevicePathEndEntire(Node)) ++Count;
    Offset += NodeLength;
  }
  return Count;
}

}  // namespace

// Accepts a partly built record: ParseDriverOption starts from zeroed memory, so parts not yet
// copied are NULL and are skipped. The record itself goes last because its pointers are read
// first.
VOID FreeDriverOption(PLATFORM_DRIVER_OPTION *Option) {
  if (Option == nullptr) return;
  if (Option->OptionalData != nullptr) FreePool(Option->OptionalData);
  if (Option->Description != nullptr) FreePool(Option->Description);
  if (Option->FilePathList != nullptr) FreePool(Option->FilePathList);
  if (Option->Variable != nullptr) FreePool(Option->Variable);
  FreePool(Option);
}

// On success the caller owns the record and releases it with FreeDriverOption. On failure
// everything allocated so far is freed and *Option is left unwritten.
EFI_STATUS ParseDriverOption(UINTN DataSize, const UINT8 *Data, UINT16 OptionNumber, PLATFORM_DRIVER_OPTION **Option) {
  if (DataSize == 0 || !IsValidLoadOption(Data, DataSize)) return EFI_INVALID_PARAMETER;
  auto *Record = static_cast<PLATFORM_DRIVER_OPTION *>(AllocateZeroPool(sizeof(PLATFORM_DRIVER_OPTION)));
  if (Record == nullptr) return EFI_OUT_OF_RESOURCES;

  // Validation guarantees the description's terminator and the FilePathList inside the data.
  const UINTN D = LoadOptionDescriptionSize(Data, DataSize);
  // D counts bytes and includes the terminator, so the description "AB" has D = 6 and the path
  // list starts right after it.
  const UINTN FilePathOffset = LOAD_OPTION_DESCRIPTION_OFFSET + D;
  Record->VariableSize = DataSize;
  Record->DescriptionSize = D;
  Record->OptionNumber = OptionNumber;
  Record->Kind = PLATFORM_DRIVER_OPTION_KIND;
  Record->Attributes = ReadUnaligned32(Data + LOAD_OPTION_ATTRIBUTES_OFFSET);
  Record->FilePathListLength = ReadUnaligned16(Data + LOAD_OPTION_FILE_PATH_LIST_LENGTH_OFFSET);

  Record->Description = static_cast<CHAR16 *>(AllocateCopyPool(D, Data + LOAD_OPTION_DESCRIPTION_OFFSET));
  if (Record->Description == nullptr) {
    FreeDriverOption(Record);
    return EFI_OUT_OF_RESOURCES;
  }
  Record->FilePathList =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Record->FilePathListLength, Data + FilePathOffset));
  if (Record->FilePathList == nullptr) {
    FreeDriverOption(Record);
    return EFI_OUT_OF_RESOURCES;
  }
  Record->DevicePathCount = CountDevicePaths(reinterpret_cast<const UINT8 *>(Record->FilePathList),
                                             Record->FilePathListLength);
  const UINTN OptionalDataOffset = FilePathOffset + Record->FilePathListLength;
  // Cannot wrap below zero, because validation has checked that the path list ends at or before
  // DataSize.
  Record->OptionalDataSize = static_cast<UINT32>(DataSize - OptionalDataOffset);
  // An option without optional data is valid and keeps the NULL pointer from the zeroed
  // allocation.
  if (Record->OptionalDataSize != 0) {
    Record->OptionalData = AllocateCopyPool(Record->OptionalDataSize, Data + OptionalDataOffset);
    if (Record->OptionalData == nullptr) {
      FreeDriverOption(Record);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  Record->Variable = AllocateCopyPool(DataSize, Data);
  if (Record->Variable == nullptr) {
    FreeDriverOption(Record);
    return EFI_OUT_OF_RESOURCES;
  }
  // The checksum covers the whole variable, optional data included.
  gBS->CalculateCrc32(Data, DataSize, &Record->Crc32);
  *Option = Record;
  return EFI_SUCCESS;
}
