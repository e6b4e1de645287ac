// LocateCapsuleImage: from the capsule HOB to the capsule's firmware volume, to the BIOS image
// (the BIOS image file's data, or the "Bios" region of the flash package file), to its
// information record and the signature digest, noting on the way what makes the capsule
// ambiguous and what of it no signature covers. Every step reads only inside the capsule
// memory its HOB describes (capsule_bounds.h).
#include "capsule_image.h"
#include "keep_symbol.h"
#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "secure_flash/capsule_bounds.h"
#include "secure_flash/capsule_location.h"
#include "secure_flash/firmware_file_walk.h"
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
KEEP_SYMBOL CAPSULE_AMBIGUITY mCapsuleAmbiguity;
KEEP_SYMBOL CAPSULE_UNSIGNED_CONTENT mCapsuleUnsignedContent;

// ---- From the capsule HOB to the BIOS image ----------------------------------------------
namespace {
struct CAPSULE_MEMORY {
  const UINT8 *Base;
  UINTN Length;
};

// The memory of the first capsule HOB, and in *CapsuleHobs how many capsule HOBs the list
// holds. FALSE when there is no HOB list or no capsule HOB, when the first is too short to
// describe the capsule, or when the memory it names starts at 0 or wraps around the end of the
// address space.
bool FindCapsuleMemory(CAPSULE_MEMORY *Capsule, UINTN *CapsuleHobs) {
  *CapsuleHobs = 0;
  VOID *HobList = nullptr;
  if (EFI_ERROR(GetConfigurationTable(&gEfiHobListGuid, &HobList)) || HobList == nullptr) return false;
  bool Found = false;
  const UINT8 *Hob = static_cast<const UINT8 *>(HobList);
  for (;;) {
    const UINT16 Type = ReadUnaligned16(Hob);
    const UINT16 Length = ReadUnaligned16(Hob + 2);
    // A HOB shorter than its own header cannot be stepped over.
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < HOB_HEADER_SIZE) return Found;
    if (Type == EFI_HOB_TYPE_UEFI_CAPSULE && ++*CapsuleHobs == 1 && Length >= sizeof(EFI_HOB_UEFI_CAPSULE)) {
      const UINT64 Base = ReadUnaligned64(Hob + offsetof(EFI_HOB_UEFI_CAPSULE, BaseAddress));
      const UINT64 Size = ReadUnaligned64(Hob + offsetof(EFI_HOB_UEFI_CAPSULE, Length));
      UINTN End;
      if (Base != 0 && AddWithoutWrap(Base, Size, &End)) {
        // The HOB gives the capsule's physical address, which boot services map one to one.
        Capsule->Base = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Base));  // NOLINT(performance-no-int-to-ptr)
        Capsule->Length = Size;
        Found = true;
      }
    }
    Hob += Length;
  }
}

// What the walk over the capsule's volume found.
struct VOLUME_SURVEY {
  FFS_FILE BiosFile;     // the first valid file named gCapsuleBiosImageFileGuid
  UINT32 BiosFiles;      // valid files of that name
  FFS_FILE PackageFile;  // the same for gCapsuleFlashPackageFileGuid
  UINT32 PackageFiles;
  BOOLEAN DoubtfulName;  // a file of either name that a reader may take, though not plainly valid
  UINT32 TakenFiles;     // files a reader may take, pad files aside
  BOOLEAN RestErased;    // the volume is erased from where the walk stopped to its end
};

// Walks every file of the volume. A volume that cannot be walked holds no file, and its bytes,
// if there are any, are none the driver read.
VOID SurveyVolume(const UINT8 *Volume, UINTN ReadableSize, VOLUME_SURVEY *Survey) {
  ZeroMem(Survey, sizeof(*Survey));
  FFS_WALK Walk;
  if (!StartFfsWalk(Volume, ReadableSize, &Walk)) {
    Survey->RestErased = ReadableSize == 0 ? TRUE : FALSE;
    return;
  }
  FFS_FILE File;
  while (NextFfsFile(&Walk, &File)) {
    const bool Taken = File.Standing == FFS_FILE_STANDING::Valid || File.Standing == FFS_FILE_STANDING::Doubtful;
    if (!Taken || File.Type == EFI_FV_FILETYPE_FFS_PAD) continue;
    ++Survey->TakenFiles;
    const bool Bios = GuidBytesEqual(File.Header, gCapsuleBiosImageFileGuid);
    const bool Package = GuidBytesEqual(File.Header, gCapsuleFlashPackageFileGuid);
    if (File.Standing == FFS_FILE_STANDING::Doubtful) {
      if (Bios || Package) Survey->DoubtfulName = TRUE;
    } else if (Bios) {
      if (Survey->BiosFiles++ == 0) Survey->BiosFile = File;
    } else if (Package) {
      if (Survey->PackageFiles++ == 0) Survey->PackageFile = File;
    }
  }
  Survey->RestErased =
      Walk.Next >= Walk.Limit || BytesErased(Volume + Walk.Next, Walk.Limit - Walk.Next, Walk.ErasePolarity);
}

// Names content no signature covers, keeping the first reason found.
VOID NoteUnsignedContent(CAPSULE_UNSIGNED_CONTENT Content) {
  if (mCapsuleUnsignedContent == CAPSULE_UNSIGNED_CONTENT::None) mCapsuleUnsignedContent = Content;
}

struct BIOS_IMAGE {
  const UINT8 *Start;
  UINTN Length;
};

// The BIOS image the survey leads to: the BIOS image file's data, or else the "Bios" region of
// the flash package file. FALSE when there is none, or the package is ambiguous.
bool FindBiosImage(const VOLUME_SURVEY &Survey, BIOS_IMAGE *Image) {
  if (Survey.BiosFiles == 1) {
    Image->Start = Survey.BiosFile.Header + Survey.BiosFile.HeaderLength;
    Image->Length = Survey.BiosFile.Size - Survey.BiosFile.HeaderLength;  // the walk keeps Size >= HeaderLength
    return true;
  }
  if (Survey.PackageFiles != 1) return false;
  const VOID *Region = nullptr;
  UINT32 RegionSize = 0;
  FLASH_PACKAGE_SEARCH Search;
  const EFI_STATUS Status = FindPackageBiosRegion(Survey.PackageFile.Header, Survey.PackageFile.Size - Survey.PackageFile.HeaderLength,
                                                  &Region, &RegionSize, &Search);
  if (Search.Headers > 1) {
    mCapsuleAmbiguity = CAPSULE_AMBIGUITY::PackageHeaders;
  } else if (Search.BiosEntries > 1) {
    mCapsuleAmbiguity = CAPSULE_AMBIGUITY::BiosEntries;
  }
  if (Search.OtherEntries != 0) NoteUnsignedContent(CAPSULE_UNSIGNED_CONTENT::OtherEntry);
  if (EFI_ERROR(Status)) return false;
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
  mCapsuleAmbiguity = CAPSULE_AMBIGUITY::None;
  mCapsuleUnsignedContent = CAPSULE_UNSIGNED_CONTENT::None;

  mCapsuleSignature = LocateSibling<CAPSULE_SIGNATURE_PROTOCOL>(&gCapsuleSignatureProtocolGuid,
                                                                &CAPSULE_SIGNATURE_PROTOCOL::RecoverDigest);

  CAPSULE_MEMORY Capsule;
  UINTN CapsuleHobs;
  const bool Found = FindCapsuleMemory(&Capsule, &CapsuleHobs);
  if (CapsuleHobs > 1) {
    mCapsuleAmbiguity = CAPSULE_AMBIGUITY::CapsuleHobs;
    return;
  }
  if (!Found) return;
  if (!RangeInside(offsetof(EFI_CAPSULE_HEADER, HeaderSize), 4, Capsule.Length)) return;
  const UINTN HeaderSize = ReadUnaligned32(Capsule.Base + offsetof(EFI_CAPSULE_HEADER, HeaderSize));
  if (HeaderSize > Capsule.Length) return;
  const UINT8 *Volume = Capsule.Base + HeaderSize;
  const UINTN ReadableSize = Capsule.Length - HeaderSize;

  VOLUME_SURVEY Survey;
  SurveyVolume(Volume, ReadableSize, &Survey);
  if (Survey.BiosFiles > 1) {
    mCapsuleAmbiguity = CAPSULE_AMBIGUITY::BiosImageFiles;
  } else if (Survey.PackageFiles > 1) {
    mCapsuleAmbiguity = CAPSULE_AMBIGUITY::PackageFiles;
  } else if (Survey.DoubtfulName) {
    mCapsuleAmbiguity = CAPSULE_AMBIGUITY::FileState;
  }
  if (mCapsuleAmbiguity != CAPSULE_AMBIGUITY::None) return;

  // The one file the image comes from is signed content; any other a reader takes is not, nor
  // is anything written after the files or after the volume.
  const UINT32 ImageFiles = Survey.BiosFiles + (Survey.BiosFiles == 0 ? Survey.PackageFiles : 0);
  const UINTN VolumeLimit = FirmwareVolumeLimit(Volume, ReadableSize);
  if (Survey.TakenFiles > ImageFiles) NoteUnsignedContent(CAPSULE_UNSIGNED_CONTENT::OtherFile);
  if (!Survey.RestErased) NoteUnsignedContent(CAPSULE_UNSIGNED_CONTENT::UnreadBytes);
  if (VolumeLimit < ReadableSize) NoteUnsignedContent(CAPSULE_UNSIGNED_CONTENT::AfterVolume);

  BIOS_IMAGE Image;
  if (!FindBiosImage(Survey, &Image)) return;
  mCapsuleBiosImage = Image.Start;
  mCapsuleBiosImageSize = Image.Length;
  LocateImageInfoRecord(Image.Start, Image.Length);
  RecoverCapsuleDigest(Volume, VolumeLimit);
}

// ---- FFS file headers --------------------------------------------------------------------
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

// ---- The flash package -------------------------------------------------------------------
// The search of a package file's data for its "$PFH" flash package header and the entry named
// "Bios". Headers may only sit at multiples of 4096 bytes from the data start, and only one may
// qualify; every header field, entry, name and named region that is read or handed out lies
// inside the data.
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

// Whether Entry is named exactly "Bios".
bool EntryNamedBios(const UINT8 *Data, UINTN DataLength, const UINT8 *Entry) {
  const UINTN NameOffset = ReadUnaligned32(Entry + offsetof(FLASH_PACKAGE_ENTRY, NameOffset));
  return RangeInside(NameOffset, sizeof(kBiosName), DataLength) &&
         CompareMem(Data + NameOffset, kBiosName, sizeof(kBiosName)) == 0;
}
}  // namespace

EFI_STATUS FindPackageBiosRegion(const VOID *File, UINTN DataLength, const VOID **Region, UINT32 *RegionSize,
                                 FLASH_PACKAGE_SEARCH *Search) {
  if (Region != nullptr) *Region = nullptr;
  if (RegionSize != nullptr) *RegionSize = 0;
  if (Search != nullptr) ZeroMem(Search, sizeof(*Search));
  if (File == nullptr || DataLength == 0 || Region == nullptr || RegionSize == nullptr || Search == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  const UINT8 *Data = static_cast<const UINT8 *>(File) + FfsFileHeaderLength(File);
  UINTN End;
  if (!AddWithoutWrap(reinterpret_cast<UINTN>(Data), DataLength, &End)) return EFI_NOT_FOUND;

  // A second qualifying header is enough to know the package is ambiguous.
  PACKAGE_TABLE Table = {};
  for (UINTN Position = 0; Position < DataLength && Search->Headers < 2;) {
    PACKAGE_TABLE Candidate;
    if (CandidateQualifies(Data, DataLength, Position, &Candidate) && Search->Headers++ == 0) Table = Candidate;
    if (!AddWithoutWrap(Position, FLASH_PACKAGE_STEP, &Position)) break;
  }
  if (Search->Headers != 1) return EFI_NOT_FOUND;

  const UINT8 *Bios = nullptr;
  for (UINT32 Index = 0; Index < Table.EntryCount; ++Index) {
    const UINT8 *Entry = Data + Table.TableOffset + Index * sizeof(FLASH_PACKAGE_ENTRY);
    if (!EntryNamedBios(Data, DataLength, Entry)) {
      ++Search->OtherEntries;
    } else if (Search->BiosEntries++ == 0) {
      Bios = Entry;
    }
  }
  if (Bios == nullptr || Search->BiosEntries != 1) return EFI_NOT_FOUND;
  const UINTN Offset = ReadUnaligned32(Bios + offsetof(FLASH_PACKAGE_ENTRY, Offset));
  const UINTN Size = ReadUnaligned32(Bios + offsetof(FLASH_PACKAGE_ENTRY, Size));
  if (!RangeInside(Offset, Size, DataLength)) return EFI_NOT_FOUND;
  *Region = Data + Offset;
  *RegionSize = static_cast<UINT32>(Size);
  return EFI_SUCCESS;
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
