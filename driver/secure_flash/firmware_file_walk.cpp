// The firmware-file-system walk over a capsule's volume: files at 8-byte aligned offsets from
// the volume start, each judged by its State bits as a PI reader judges them.
#include "secure_flash/firmware_file_walk.h"

#include "secure_flash/capsule_bounds.h"
#include "secure_flash/capsule_location.h"
#include "uefi/firmware_volume.h"

namespace {
// Offset of the first file: after the extended header when there is one, else after the volume
// header. FALSE when the extended header's size field lies outside Limit or a sum wraps.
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

constexpr UINT8 kValidState = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
constexpr UINT8 kDefinedStateBits = 0x3F;

// A reader goes by the latest state a file reached, its highest defined bit: header invalid and
// header construction leave the size untrusted; deleted, or data not yet valid, leave a file
// nobody takes; data valid and marked for update leave one a reader takes, and only the plain
// valid state, with no other bit, is one the driver takes too.
FFS_FILE_STANDING StandingOf(UINT8 State) {
  const UINT8 Defined = State & kDefinedStateBits;
  if ((Defined & EFI_FILE_HEADER_INVALID) != 0 || (Defined & ~EFI_FILE_HEADER_CONSTRUCTION) == 0) {
    return FFS_FILE_STANDING::HeaderUnusable;
  }
  if ((Defined & EFI_FILE_DELETED) != 0) return FFS_FILE_STANDING::SteppedOver;
  if ((Defined & (EFI_FILE_MARKED_FOR_UPDATE | EFI_FILE_DATA_VALID)) != 0) {
    return State == kValidState ? FFS_FILE_STANDING::Valid : FFS_FILE_STANDING::Doubtful;
  }
  return FFS_FILE_STANDING::SteppedOver;
}
}  // namespace

UINTN FirmwareVolumeLimit(const VOID *Fv, UINTN ReadableSize) {
  if (Fv == nullptr || ReadableSize < FV_HEADER_FIELDS_END) return 0;
  const UINT64 FvLength = ReadUnaligned64(static_cast<const UINT8 *>(Fv) + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
  return MinSize(FvLength, ReadableSize);
}

BOOLEAN StartFfsWalk(const VOID *Fv, UINTN ReadableSize, FFS_WALK *Walk) {
  const UINT8 *Volume = static_cast<const UINT8 *>(Fv);
  Walk->Volume = Volume;
  Walk->Limit = FirmwareVolumeLimit(Fv, ReadableSize);
  Walk->Next = 0;
  Walk->ErasePolarity = FALSE;
  Walk->Ffs3 = FALSE;
  // The header fields read here lie inside ReadableSize whenever the limit is not 0.
  if (Walk->Limit == 0) return FALSE;
  const UINT8 *FileSystem = Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid);
  if (GuidBytesEqual(FileSystem, EFI_FIRMWARE_FILE_SYSTEM3_GUID)) {
    Walk->Ffs3 = TRUE;
  } else if (!GuidBytesEqual(FileSystem, EFI_FIRMWARE_FILE_SYSTEM2_GUID)) {
    return FALSE;
  }
  const UINT32 Attributes = ReadUnaligned32(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes));
  Walk->ErasePolarity = (Attributes & EFI_FVB2_ERASE_POLARITY) != 0 ? TRUE : FALSE;
  return FirstFileOffset(Volume, Walk->Limit, &Walk->Next) ? TRUE : FALSE;
}

BOOLEAN NextFfsFile(FFS_WALK *Walk, FFS_FILE *File) {
  const UINTN Offset = Walk->Next;
  if (!RangeInside(Offset, sizeof(EFI_FFS_FILE_HEADER), Walk->Limit)) return FALSE;
  const UINT8 *Header = Walk->Volume + Offset;
  if (BytesErased(Header, sizeof(EFI_FFS_FILE_HEADER), Walk->ErasePolarity)) return FALSE;  // free space
  const bool Large = (Header[offsetof(EFI_FFS_FILE_HEADER, Attributes)] & FFS_ATTRIB_LARGE_FILE) != 0;
  // Only FFS3 has large files: in an FFS2 volume the attribute makes the file malformed.
  if (Large && !Walk->Ffs3) return FALSE;
  const UINTN HeaderLength = Large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
  if (!RangeInside(Offset, HeaderLength, Walk->Limit)) return FALSE;
  UINT8 State = Header[offsetof(EFI_FFS_FILE_HEADER, State)];
  if (Walk->ErasePolarity) State = static_cast<UINT8>(~State);

  File->Header = Header;
  File->HeaderLength = HeaderLength;
  File->Type = Header[offsetof(EFI_FFS_FILE_HEADER, Type)];
  File->Standing = StandingOf(State);
  UINT32 Step = static_cast<UINT32>(HeaderLength);
  if (File->Standing != FFS_FILE_STANDING::HeaderUnusable) {
    Step = FfsFileSize(Header);
    // A file smaller than its header could not be stepped over.
    if (Step < HeaderLength || !RangeInside(Offset, Step, Walk->Limit)) return FALSE;
  }
  File->Size = Step;
  // Offset + Step lies inside the volume, so the alignment cannot wrap; were it to, the walk
  // would end rather than go back.
  if (!AlignUp8(Offset + Step, &Walk->Next)) Walk->Next = Walk->Limit;
  return TRUE;
}

BOOLEAN BytesErased(const UINT8 *Bytes, UINTN Length, BOOLEAN ErasePolarity) {
  const UINT8 Erased = ErasePolarity ? 0xFF : 0x00;
  for (UINTN I = 0; I < Length; ++I) {
    if (Bytes[I] != Erased) return FALSE;
  }
  return TRUE;
}
