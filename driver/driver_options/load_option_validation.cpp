// Strict validation of a Driver#### EFI_LOAD_OPTION before the driver copies or loads it.
// Every read is preceded by a check that it lies inside the variable's bytes.
#include "driver_options/driver_option.h"

UINTN LoadOptionDescriptionSize(const UINT8 *Data, UINTN DataSize) {
  for (UINTN Offset = LOAD_OPTION_DESCRIPTION_OFFSET; Offset + sizeof(CHAR16) <= DataSize; Offset += sizeof(CHAR16)) {
    if (ReadUnaligned16(Data + Offset) == 0) return Offset + sizeof(CHAR16) - LOAD_OPTION_DESCRIPTION_OFFSET;
  }
  return 0;
}

namespace {

// Walks the first device path of the FilePathListLength bytes at Path: every node header must
// lie inside them, nodes before the end have Length 4 or more, the end node exactly 4 (a
// shorter one is walked wrongly, or not at all, by firmware device-path code), and the
// lengths add up to at most FilePathListLength.
bool FirstDevicePathFits(const UINT8 *Path, UINTN FilePathListLength) {
  UINTN Total = 0;
  for (;;) {
    if (Total + sizeof(EFI_DEVICE_PATH_PROTOCOL) > FilePathListLength) return false;
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path + Total);
    const UINT16 Length = DevicePathNodeLength(Node);
    if (IsDevicePathEndEntire(Node)) return Length == END_DEVICE_PATH_LENGTH;
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
    Total += Length;
    if (Total > FilePathListLength) return false;
  }
}

}  // namespace

BOOLEAN IsValidLoadOption(const UINT8 *Data, UINTN DataSize) {
  if (Data == nullptr || DataSize <= LOAD_OPTION_DESCRIPTION_OFFSET) return FALSE;
  const UINTN D = LoadOptionDescriptionSize(Data, DataSize);
  if (D == 0) return FALSE;
  const UINT16 FilePathListLength = ReadUnaligned16(Data + LOAD_OPTION_FILE_PATH_LIST_LENGTH_OFFSET);
  if (FilePathListLength == 0) return FALSE;
  const UINTN FilePathOffset = LOAD_OPTION_DESCRIPTION_OFFSET + D;
  if (FilePathOffset + FilePathListLength > DataSize) return FALSE;
  return FirstDevicePathFits(Data + FilePathOffset, FilePathListLength) ? TRUE : FALSE;
}
