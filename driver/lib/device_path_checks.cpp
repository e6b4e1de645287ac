// Device path measuring and load option bounds. Pure functions over outside bytes: node
// headers are read with the unaligned readers, and every sum is checked for overflow.
#include "lib/device_path_checks.h"

namespace {

constexpr UINTN kMaxUintn = ~static_cast<UINTN>(0);
constexpr UINTN kNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// EFI_LOAD_OPTION offsets.
constexpr UINTN kLoadOptionFilePathListLengthOffset = 4;
constexpr UINTN kLoadOptionDescriptionOffset = 6;

bool IsEndEntireAt(const UINT8 *Node) {
  return Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// DevicePathSizeWithinBound, reading no node header that does not lie wholly within the
// first Available bytes at Path (a header that would is reported as 0).
UINTN SizeWithinBoundAndBuffer(const UINT8 *Path, UINTN Bound, UINTN Available) {
  UINTN Offset = 0;
  for (;;) {
    if (Offset > Available || Available - Offset < kNodeHeaderSize) return 0;
    const UINT8 *Node = Path + Offset;
    if (IsEndEntireAt(Node)) return Offset + kNodeHeaderSize;
    if (Offset >= Bound) return 0;
    const UINT16 Length = ReadUnaligned16(Node + 2);
    if (Length < kNodeHeaderSize) return 0;
    // Room for this node and an end node after it, so that neither sum can wrap.
    if (Offset > kMaxUintn - kNodeHeaderSize || Length > kMaxUintn - kNodeHeaderSize - Offset) return 0;
    Offset += Length;
  }
}

// Distance of the END_ENTIRE_DEVICE_PATH node from Path when the path is well formed.
bool WellFormedEndOffset(const UINT8 *Path, UINTN *EndOffset) {
  UINTN Total = 0;
  const UINT8 *Node = Path;
  while (!IsEndEntireAt(Node)) {
    const UINT16 Length = ReadUnaligned16(Node + 2);
    if (Length < kNodeHeaderSize) return false;
    if (Length > kMaxUintn - Total) return false;
    Total += Length;
    if (Total > kMaxUintn - kNodeHeaderSize) return false;
    Node = Path + Total;
  }
  if (ReadUnaligned16(Node + 2) != END_DEVICE_PATH_LENGTH) return false;
  *EndOffset = Total;
  return true;
}

}  // namespace

UINTN DevicePathSizeWithinBound(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Bound) {
  if (Path == nullptr) return 0;
  return SizeWithinBoundAndBuffer(reinterpret_cast<const UINT8 *>(Path), Bound, kMaxUintn);
}

BOOLEAN DevicePathIsWellFormed(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return FALSE;
  UINTN EndOffset = 0;
  return WellFormedEndOffset(reinterpret_cast<const UINT8 *>(Path), &EndOffset) ? TRUE : FALSE;
}

UINTN DevicePathTotalSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return 0;
  UINTN EndOffset = 0;
  if (!WellFormedEndOffset(reinterpret_cast<const UINT8 *>(Path), &EndOffset)) return 0;
  return EndOffset + END_DEVICE_PATH_LENGTH;
}

EFI_STATUS LoadOptionBoundsCheck(const VOID *Option, UINTN Size) {
  if (Option == nullptr || Size < 7) return EFI_INVALID_PARAMETER;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Option);

  // The description: every character and its NUL within Size.
  UINTN Offset = kLoadOptionDescriptionOffset;
  for (;;) {
    if (Size - Offset < sizeof(CHAR16)) return EFI_INVALID_PARAMETER;
    const UINT16 Character = ReadUnaligned16(Bytes + Offset);
    Offset += sizeof(CHAR16);
    if (Character == 0) break;
  }
  const UINTN DescSize = Offset - kLoadOptionDescriptionOffset;
  const UINTN PathOffset = kLoadOptionDescriptionOffset + DescSize;

  const UINTN FilePathListLength = ReadUnaligned16(Bytes + kLoadOptionFilePathListLengthOffset);
  const UINTN PathSize = SizeWithinBoundAndBuffer(Bytes + PathOffset, FilePathListLength, Size - PathOffset);
  if (PathSize == 0) return EFI_INVALID_PARAMETER;

  const UINTN Needed = PathSize > FilePathListLength ? PathSize : FilePathListLength;
  if (Size - PathOffset < Needed) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}
