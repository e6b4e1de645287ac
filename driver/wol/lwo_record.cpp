#include "wol/lwo_record.h"

namespace {

constexpr UINTN kNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINT64 kMaxOptionalDataSize = 0xFFFFFFFF;  // handed on as a UINT32

// The path in the Size bytes at Path reaches its end node inside them. Bytes after the end
// node are not part of the path; another party's record may hold them.
bool DevicePathEndsWithin(const UINT8 *Path, UINT64 Size) {
  UINT64 Offset = 0;
  for (;;) {
    if (Size - Offset < kNodeHeaderSize) return false;  // no room for another header
    const UINT8 *Node = Path + Offset;
    const UINT16 Length = ReadUnaligned16(Node + 2);
    if (Length < kNodeHeaderSize || Length > Size - Offset) return false;
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Length == END_DEVICE_PATH_LENGTH;
    }
    Offset += Length;
  }
}

}  // namespace

EFI_STATUS CheckLwoRecord(UINT8 *Record, UINTN Size, LWO_RECORD_VIEW *View) {
  if (Record == nullptr || Size < LWO_SIZE_FIELDS) return EFI_INVALID_PARAMETER;
  const UINT64 PathSize = ReadUnaligned64(Record + LWO_DEVICE_PATH_SIZE_OFFSET);
  if (PathSize > Size - LWO_SIZE_FIELDS) return EFI_INVALID_PARAMETER;
  UINT8 *Path = Record + LWO_DEVICE_PATH_OFFSET;
  if (!DevicePathEndsWithin(Path, PathSize)) return EFI_INVALID_PARAMETER;
  const UINT64 DataSize = ReadUnaligned64(Path + PathSize);
  if (DataSize > Size - LWO_SIZE_FIELDS - PathSize || DataSize > kMaxOptionalDataSize) return EFI_INVALID_PARAMETER;

  View->DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  View->DevicePathSize = PathSize;
  View->OptionalData = DataSize == 0 ? nullptr : Path + PathSize + sizeof(UINT64);
  View->OptionalDataSize = static_cast<UINT32>(DataSize);
  return EFI_SUCCESS;
}
