// The walk over the files of a capsule's firmware volume. Files follow each other at 8-byte
// aligned offsets from the volume start; nothing but the name is tested (no type, state,
// checksum or erase polarity), and nothing is read outside the readable volume.
#include "secure_flash/capsule_bounds.h"
#include "secure_flash/capsule_location.h"
#include "uefi/firmware_volume.h"

namespace {
// Offset of the first file: after the extended header when there is one, else after the
// volume header. FALSE when the extended header's size field lies outside Limit or a sum wraps.
bool FirstFileOffset(const UINT8 *Fv, UINTN Limit, UINTN *Offset) {
  const UINTN ExtHeaderOffset = ReadUnaligned16(Fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  UINTN End;
  if (ExtHeaderOffset == 0) {
    End = ReadUnaligned16(Fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
  } else {
    if (!RangeInside(ExtHeaderOffset, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER), Limit)) return false;
    const UINTN ExtHeaderSize =
        ReadUnaligned32(Fv + ExtHeaderOffset + offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize));
    if (!AddWithoutWrap(ExtHeaderOffset, ExtHeaderSize, &End)) return false;
  }
  return AlignUp8(End, Offset);
}
}  // namespace

UINTN FirmwareVolumeLimit(const VOID *Fv, UINTN ReadableSize) {
  if (Fv == nullptr || ReadableSize < FV_HEADER_FIELDS_END) return 0;
  const UINT64 FvLength = ReadUnaligned64(static_cast<const UINT8 *>(Fv) + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
  return MinSize(FvLength, ReadableSize);
}

UINTN FfsFileHeaderLength(const VOID *File) {
  const UINT8 Attributes = static_cast<const UINT8 *>(File)[offsetof(EFI_FFS_FILE_HEADER, Attributes)];
  return (Attributes & FFS_ATTRIB_LARGE_FILE) != 0 ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
}

UINT32 FfsFileSize(const VOID *File) {
  const UINT8 *Header = static_cast<const UINT8 *>(File);
  if (FfsFileHeaderLength(File) == sizeof(EFI_FFS_FILE_HEADER2)) {
    return static_cast<UINT32>(ReadUnaligned64(Header + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize)));
  }
  const UINT8 *Size = Header + offsetof(EFI_FFS_FILE_HEADER, Size);
  return static_cast<UINT32>(Size[0]) | (static_cast<UINT32>(Size[1]) << 8) | (static_cast<UINT32>(Size[2]) << 16);
}

EFI_STATUS FindFfsFileByName(const VOID *Fv, UINTN ReadableSize, const EFI_GUID *Name, const VOID **File,
                             UINT32 *FileSize) {
  if (File == nullptr || FileSize == nullptr) return EFI_INVALID_PARAMETER;
  *File = nullptr;
  *FileSize = 0;
  if (Fv == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;

  const UINT8 *Volume = static_cast<const UINT8 *>(Fv);
  const UINTN Limit = FirmwareVolumeLimit(Fv, ReadableSize);
  if (Limit == 0) return EFI_NOT_FOUND;
  UINTN Offset;
  if (!FirstFileOffset(Volume, Limit, &Offset)) return EFI_NOT_FOUND;

  // Each step moves at least one 24-byte header forward, so the walk ends.
  for (;;) {
    if (!RangeInside(Offset, sizeof(EFI_FFS_FILE_HEADER), Limit)) return EFI_NOT_FOUND;
    const UINT8 *Header = Volume + Offset;
    const UINTN HeaderLength = FfsFileHeaderLength(Header);
    if (!RangeInside(Offset, HeaderLength, Limit)) return EFI_NOT_FOUND;
    const UINT32 Size = FfsFileSize(Header);
    if (!RangeInside(Offset, Size, Limit)) return EFI_NOT_FOUND;
    if (Size < HeaderLength) return EFI_NOT_FOUND;
    if (GuidBytesEqual(Header, *Name)) {
      *File = Header;
      *FileSize = Size;
      return EFI_SUCCESS;
    }
    UINTN Step;
    if (!AlignUp8(Size, &Step) || !AddWithoutWrap(Offset, Step, &Offset)) return EFI_NOT_FOUND;
  }
}
