// LocateCapsuleImage: from the capsule HOB to the capsule's firmware volume, to the BIOS image
// (the BIOS image file's data, or the "Bios" region of the flash package file), to its
// information record and the signature digest. Every step reads only inside the capsule
// memory its HOB describes (capsule_bounds.h).
#include "capsule_image.h"
#include "keep_symbol.h"
#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "secure_flash/capsule_bounds.h"
#include "secure_flash/capsule_location.h"
#include "uefi/capsule.h"
#include "uefi/firmware_volume.h"
#include "uefi/hob.h"

// ---- The results, read by the capsule authentication ------------------------------------
CAPSULE_SIGNATURE_PROTOCOL *mCapsuleSignature;
KEEP_SYMBOL const UINT8 *mCapsuleBiosImage;
KEEP_SYMBOL UINTN mCapsuleBiosImageSize;
KEEP_SYMBOL const UINT8 *mCapsuleImageInfo;
KEEP_SYMBOL UINT8 mCapsuleDigest[CAPSULE_DIGEST_SIZE];
KEEP_SYMBOL BOOLEAN mCapsuleDigestProduced;

// ---- From the capsule HOB to the BIOS image ----------------------------------------------
namespace {
struct CAPSULE_MEMORY {
  const UINT8 *Base;
  UINTN Length;
};

// The memory of the first capsule HOB. FALSE when there is no HOB list or no capsule HOB, when
// the HOB is too short to describe the capsule, or when the memory it names starts at 0 or
// wraps around the end of the address space.
bool FindCapsuleMemory(CAPSULE_MEMORY *Capsule) {
  VOID *HobList = nullptr;
  if (EFI_ERROR(GetConfigurationTable(&gEfiHobListGuid, &HobList)) || HobList == nullptr) return false;
  const UINT8 *Hob = static_cast<const UINT8 *>(HobList);
  for (;;) {
    const UINT16 Type = ReadUnaligned16(Hob);
    const UINT16 Length = ReadUnaligned16(Hob + 2);
    // A HOB shorter than its own header cannot be stepped over.
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < HOB_HEADER_SIZE) return false;
    if (Type == EFI_HOB_TYPE_UEFI_CAPSULE) {
      if (Length < sizeof(EFI_HOB_UEFI_CAPSULE)) return false;
      const UINT64 Base = ReadUnaligned64(Hob + offsetof(EFI_HOB_UEFI_CAPSULE, BaseAddress));
      const UINT64 Size = ReadUnaligned64(Hob + offsetof(EFI_HOB_UEFI_CAPSULE, Length));
      UINTN End;
      if (Base == 0 || !AddWithoutWrap(Base, Size, &End)) return false;
      // The HOB gives the capsule's physical address, which boot services map one to one.
      Capsule->Base = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Base));  // NOLINT(performance-no-int-to-ptr)
      Capsule->Length = Size;
      return true;
    }
    Hob += Length;
  }
}

struct BIOS_IMAGE {
  const UINT8 *Start;
  UINTN Length;
};

// The BIOS image in the volume: the BIOS image file's data, or else the "Bios" region of the
// flash package file.
bool FindBiosImage(const UINT8 *Volume, UINTN ReadableSize, BIOS_IMAGE *Image) {
  const VOID *File = nullptr;
  UINT32 FileSize = 0;
  if (!EFI_ERROR(FindFfsFileByName(Volume, ReadableSize, &gCapsuleBiosImageFileGuid, &File, &FileSize))) {
    const UINTN HeaderLength = FfsFileHeaderLength(File);
    Image->Start = static_cast<const UINT8 *>(File) + HeaderLength;
    Image->Length = FileSize - HeaderLength;  // the search guarantees FileSize >= HeaderLength
    return true;
  }
  if (EFI_ERROR(FindFfsFileByName(Volume, ReadableSize, &gCapsuleFlashPackageFileGuid, &File, &FileSize))) return false;
  const VOID *Region = nullptr;
  UINT32 RegionSize = 0;
  if (EFI_ERROR(FindPackageBiosRegion(File, FileSize - FfsFileHeaderLength(File), &Region, &RegionSize))) return false;
  Image->Start = static_cast<const UINT8 *>(Region);
  Image->Length = RegionSize;
  return true;
}
}  // namespace

VOID LocateCapsuleImage() {
  mCapsuleBiosImage = nullptr;
  mCapsuleBiosImageSize = 0;
  mCapsuleImageInfo = nullptr;
  ZeroMem(mCapsuleDigest, sizeof(mCapsuleDigest));
  mCapsuleDigestProduced = FALSE;

  mCapsuleSignature = LocateSibling<CAPSULE_SIGNATURE_PROTOCOL>(&gCapsuleSignatureProtocolGuid,
                                                                &CAPSULE_SIGNATURE_PROTOCOL::RecoverDigest);

  CAPSULE_MEMORY Capsule;
  if (!FindCapsuleMemory(&Capsule)) return;
  if (!RangeInside(offsetof(EFI_CAPSULE_HEADER, HeaderSize), 4, Capsule.Length)) return;
  const UINTN HeaderSize = ReadUnaligned32(Capsule.Base + offsetof(EFI_CAPSULE_HEADER, HeaderSize));
  if (HeaderSize > Capsule.Length) return;
  const UINT8 *Volume = Capsule.Base + HeaderSize;
  const UINTN ReadableSize = Capsule.Length - HeaderSize;

  BIOS_IMAGE Image;
  if (!FindBiosImage(Volume, ReadableSize, &Image)) return;
  mCapsuleBiosImage = Image.Start;
  mCapsuleBiosImageSize = Image.Length;
  LocateImageInfoRecord(Image.Start, Image.Length);
  RecoverCapsuleDigest(Volume, FirmwareVolumeLimit(Volume, ReadableSize));
}

// ---- The volume's files ------------------------------------------------------------------
// The walk over the files of a capsule's firmware volume. Files follow each other at 8-byte
// aligned offsets from the volume start; nothing but the name is tested (no type, state,
// checksum or erase polarity), and nothing is read outside the readable volume.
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

// ---- The flash package -------------------------------------------------------------------
// The search of a package file's data for its "$PFH" flash package header and the entry named
// "Bios". Headers may only sit at multiples of 4096 bytes from the data start; every header
// field, entry, name and named region that is read or handed out lies inside the data.
namespace {
// Bytes of the header the search reads: up to and including EntryTableOffset.
constexpr UINTN kHeaderFieldsRead = offsetof(FLASH_PACKAGE_HEADER, EntryTableOffset) + 4;
constexpr UINT8 kBiosName[] = {'B', 'i', 'o', 's', 0};  // matched with its NUL, case-sensitive
static_assert(sizeof(kBiosName) == sizeof(FLASH_PACKAGE_BIOS_ENTRY_NAME));

struct PACKAGE_TABLE {
  UINTN TableOffset;  // from the data start
  UINT32 EntryCount;
};

// Whether the candidate at Position qualifies as the package header; if so, where its entry
// table lies. A candidate whose fields or entries reach past the data does not qualify.
bool CandidateQualifies(const UINT8 *Data, UINTN DataLength, UINTN Position, PACKAGE_TABLE *Table) {
  if (!RangeInside(Position, kHeaderFieldsRead, DataLength)) return false;
  const UINT8 *Header = Data + Position;
  if (CompareMem(Header, FLASH_PACKAGE_SIGNATURE, sizeof(FLASH_PACKAGE_SIGNATURE)) != 0) return false;
  const UINT32 HeaderSize = ReadUnaligned32(Header + offsetof(FLASH_PACKAGE_HEADER, HeaderSize));
  if (HeaderSize < FLASH_PACKAGE_MIN_HEADER_SIZE || HeaderSize > FLASH_PACKAGE_MAX_HEADER_SIZE) return false;
  const UINT32 TotalSize = ReadUnaligned32(Header + offsetof(FLASH_PACKAGE_HEADER, TotalSize));
  if (TotalSize <= HeaderSize) return false;
  const UINT32 EntryCount = ReadUnaligned32(Header + offsetof(FLASH_PACKAGE_HEADER, EntryCount));
  if (EntryCount > FLASH_PACKAGE_MAX_ENTRIES) return false;

  const UINTN EntryTableOffset = ReadUnaligned32(Header + offsetof(FLASH_PACKAGE_HEADER, EntryTableOffset));
  UINTN TableOffset;
  if (EntryTableOffset >= FLASH_PACKAGE_FIXED_HEADER_SIZE && EntryTableOffset < DataLength) {
    TableOffset = EntryTableOffset;
  } else if (!AddWithoutWrap(Position, FLASH_PACKAGE_FIXED_HEADER_SIZE, &TableOffset)) {
    return false;
  }
  if (!RangeInside(TableOffset, static_cast<UINTN>(EntryCount) * sizeof(FLASH_PACKAGE_ENTRY), DataLength)) return false;

  // At most 254 sizes of 32 bits each: the 64-bit sum cannot wrap.
  UINT64 SizeSum = 0;
  for (UINT32 Index = 0; Index < EntryCount; ++Index) {
    const UINT8 *Entry = Data + TableOffset + Index * sizeof(FLASH_PACKAGE_ENTRY);
    SizeSum += ReadUnaligned32(Entry + offsetof(FLASH_PACKAGE_ENTRY, Size));
  }
  if (SizeSum > DataLength) return false;

  Table->TableOffset = TableOffset;
  Table->EntryCount = EntryCount;
  return true;
}

// Whether Entry is named exactly "Bios" and its region lies inside the data.
bool EntryIsBiosRegion(const UINT8 *Data, UINTN DataLength, const UINT8 *Entry) {
  const UINTN NameOffset = ReadUnaligned32(Entry + offsetof(FLASH_PACKAGE_ENTRY, NameOffset));
  if (!RangeInside(NameOffset, sizeof(kBiosName), DataLength)) return false;
  if (CompareMem(Data + NameOffset, kBiosName, sizeof(kBiosName)) != 0) return false;
  const UINTN Offset = ReadUnaligned32(Entry + offsetof(FLASH_PACKAGE_ENTRY, Offset));
  const UINTN Size = ReadUnaligned32(Entry + offsetof(FLASH_PACKAGE_ENTRY, Size));
  return RangeInside(Offset, Size, DataLength);
}
}  // namespace

EFI_STATUS FindPackageBiosRegion(const VOID *File, UINTN DataLength, const VOID **Region, UINT32 *RegionSize) {
  if (Region != nullptr) *Region = nullptr;
  if (RegionSize != nullptr) *RegionSize = 0;
  if (File == nullptr || DataLength == 0 || Region == nullptr || RegionSize == nullptr) return EFI_INVALID_PARAMETER;

  const UINT8 *Data = static_cast<const UINT8 *>(File) + FfsFileHeaderLength(File);
  UINTN End;
  if (!AddWithoutWrap(reinterpret_cast<UINTN>(Data), DataLength, &End)) return EFI_NOT_FOUND;

  PACKAGE_TABLE Table;
  bool Found = false;
  for (UINTN Position = 0; Position < DataLength;) {
    if (CandidateQualifies(Data, DataLength, Position, &Table)) {
      Found = true;
      break;
    }
    if (!AddWithoutWrap(Position, FLASH_PACKAGE_STEP, &Position)) break;
  }
  if (!Found) return EFI_NOT_FOUND;

  for (UINT32 Index = 0; Index < Table.EntryCount; ++Index) {
    const UINT8 *Entry = Data + Table.TableOffset + Index * sizeof(FLASH_PACKAGE_ENTRY);
    if (EntryIsBiosRegion(Data, DataLength, Entry)) {
      *Region = Data + ReadUnaligned32(Entry + offsetof(FLASH_PACKAGE_ENTRY, Offset));
      *RegionSize = ReadUnaligned32(Entry + offsetof(FLASH_PACKAGE_ENTRY, Size));
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// ---- The image information record --------------------------------------------------------
// The image information record: a fixed offset into the BIOS image, used only when all of its
// bytes lie inside the image.
VOID LocateImageInfoRecord(const UINT8 *Image, UINTN Length) {
  if (Image == nullptr || !RangeInside(CAPSULE_IMAGE_INFO_OFFSET, CAPSULE_IMAGE_INFO_SIZE, Length)) return;
  mCapsuleImageInfo = Image + CAPSULE_IMAGE_INFO_OFFSET;
}

// ---- The signature -----------------------------------------------------------------------
// The signed-content entry of the capsule volume's extended header and the call of the
// signature service. Only the entry type, the two GUIDs and the certificate type are tested,
// in that order; the certificate's length and revision, the hash type and the public key are
// the signature service's business.
namespace {
// Offsets from the start of the extended header.
constexpr UINTN kEntryOffset = sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER);                                    // 20
constexpr UINTN kEntryTypeOffset = kEntryOffset + offsetof(EFI_FIRMWARE_VOLUME_EXT_ENTRY, ExtEntryType);   // 22
constexpr UINTN kFormatTypeOffset = kEntryOffset + offsetof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE, FormatType);
constexpr UINTN kCertificateOffset = kEntryOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE);     // 40
constexpr UINTN kCertificateTypeOffset = kCertificateOffset + offsetof(WIN_CERTIFICATE, wCertificateType);
constexpr UINTN kCertTypeOffset = kCertificateOffset + offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType);
constexpr UINTN kCertBlockOffset = kCertificateOffset + sizeof(WIN_CERTIFICATE_UEFI_GUID);               // 64
constexpr UINTN kSignatureOffset = kCertBlockOffset + offsetof(EFI_CERT_BLOCK_RSA_2048_SHA256, Signature);
constexpr UINTN kSignedExtensionSize = kCertBlockOffset + sizeof(EFI_CERT_BLOCK_RSA_2048_SHA256);
static_assert(kEntryTypeOffset == 22 && kFormatTypeOffset == 24 && kCertificateTypeOffset == 46);
static_assert(kCertTypeOffset == 48 && kSignatureOffset == 336 && kSignedExtensionSize == 592);

// The signature block, when the volume carries a usable one inside its first VolumeLimit bytes.
const UINT8 *SignedExtensionSignature(const UINT8 *Volume, UINTN VolumeLimit) {
  if (VolumeLimit < FV_HEADER_FIELDS_END) return nullptr;
  const UINTN ExtHeaderOffset = ReadUnaligned16(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  if (ExtHeaderOffset == 0 || !RangeInside(ExtHeaderOffset, kSignedExtensionSize, VolumeLimit)) return nullptr;
  const UINT8 *Extension = Volume + ExtHeaderOffset;
  if (ReadUnaligned16(Extension + kEntryTypeOffset) != EFI_FV_EXT_TYPE_GUID_TYPE) return nullptr;
  if (!GuidBytesEqual(Extension + kFormatTypeOffset, EFI_FIRMWARE_CONTENTS_SIGNED_GUID)) return nullptr;
  if (ReadUnaligned16(Extension + kCertificateTypeOffset) != WIN_CERT_TYPE_EFI_GUID) return nullptr;
  if (!GuidBytesEqual(Extension + kCertTypeOffset, EFI_CERT_TYPE_RSA2048_SHA256_GUID)) return nullptr;
  return Extension + kSignatureOffset;
}
}  // namespace

VOID RecoverCapsuleDigest(const UINT8 *Volume, UINTN VolumeLimit) {
  const UINT8 *Signature = SignedExtensionSignature(Volume, VolumeLimit);
  if (Signature == nullptr || mCapsuleSignature == nullptr) return;
  const EFI_STATUS Status =
      mCapsuleSignature->RecoverDigest(mCapsuleSignature, Signature, RSA2048_SIGNATURE_SIZE, mCapsuleDigest);
  if (EFI_ERROR(Status)) {
    // Whatever the service wrote before failing is not a digest of this capsule.
    ZeroMem(mCapsuleDigest, sizeof(mCapsuleDigest));
    return;
  }
  mCapsuleDigestProduced = TRUE;
}
