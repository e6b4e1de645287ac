// LocateCapsuleImage: from the capsule HOB to the capsule's firmware volume, to the BIOS image
// (the BIOS image file's data, or the "Bios" region of the flash package file), to its
// information record and the signature digest.
#include "capsule_image.h"
#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "secure_flash/capsule_bounds.h"
#include "secure_flash/capsule_location.h"
#include "uefi/capsule.h"
#include "uefi/hob.h"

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
      Capsule->Base = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Base));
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
  mCapsuleImageInfo = nullptr;
  ZeroMem(mCapsuleDigest, sizeof(mCapsuleDigest));

  VOID *Interface = nullptr;
  mCapsuleSignature = EFI_ERROR(gBS->LocateProtocol(&gCapsuleSignatureProtocolGuid, nullptr, &Interface))
                          ? nullptr
                          : static_cast<CAPSULE_SIGNATURE_PROTOCOL *>(Interface);

  CAPSULE_MEMORY Capsule;
  if (!FindCapsuleMemory(&Capsule)) return;
  if (!RangeInside(offsetof(EFI_CAPSULE_HEADER, HeaderSize), 4, Capsule.Length)) return;
  const UINTN HeaderSize = ReadUnaligned32(Capsule.Base + offsetof(EFI_CAPSULE_HEADER, HeaderSize));
  if (HeaderSize > Capsule.Length) return;
  const UINT8 *Volume = Capsule.Base + HeaderSize;
  const UINTN ReadableSize = Capsule.Length - HeaderSize;

  BIOS_IMAGE Image;
  if (!FindBiosImage(Volume, ReadableSize, &Image)) return;
  LocateImageInfoRecord(Image.Start, Image.Length);
  RecoverCapsuleDigest(Volume, FirmwareVolumeLimit(Volume, ReadableSize));
}
