// The platform's update capsule as the driver reads it, beyond the UEFI and PI records: the two
// FFS files that may carry the BIOS image, the "$PFH" flash package that names its regions,
// and the image information record inside the BIOS image. Outside bytes, every one: read the
// fields at these offsets with the unaligned readers after a bounds check.
#pragma once

#include "uefi/base.h"

// The file whose data is the BIOS image.
inline constexpr EFI_GUID gCapsuleBiosImageFileGuid = {
    0x6C60EE00, 0xC316, 0x4C95, {0xA6, 0x84, 0xCD, 0xC7, 0xE7, 0x03, 0x33, 0x11}};
// The file whose data holds a flash package with a "Bios" entry.
inline constexpr EFI_GUID gCapsuleFlashPackageFileGuid = {
    0xF33E367F, 0x41D2, 0x4201, {0x9C, 0xB7, 0xAF, 0xA6, 0x3D, 0xCC, 0xEE, 0xC9}};

#pragma pack(push, 1)
struct FLASH_PACKAGE_HEADER {
  UINT8 Signature[4];  // "$PFH"
  UINT8 Reserved4[4];
  UINT32 HeaderSize;  // 240..4096
  UINT8 Reserved12[2];
  UINT32 TotalSize;  // greater than HeaderSize; not 4-byte aligned
  UINT8 Reserved18[2];
  UINT32 EntryCount;        // at most 254
  UINT32 EntryTableOffset;  // from the file's data start, when 220 <= value < data length
  UINT8 Reserved28[192];
};
struct FLASH_PACKAGE_ENTRY {
  UINT32 Offset;  // region start, from the file's data start
  UINT32 Size;
  UINT32 Reserved8;
  UINT32 Reserved12;
  UINT32 NameOffset;  // NUL-terminated ASCII name, from the file's data start
};
// As far as the driver reads it.
struct CAPSULE_IMAGE_INFO {
  UINT8 Reserved0[18];
  UINT8 VersionHigh;    // ASCII
  UINT8 VersionLow;     // ASCII
  UINT8 ReleaseLetter;  // 'W' takes part in the roll-back rule
  UINT8 Reserved21;
  UINT32 ImageFlags;
};
#pragma pack(pop)

static_assert(sizeof(FLASH_PACKAGE_HEADER) == 220);
static_assert(offsetof(FLASH_PACKAGE_HEADER, HeaderSize) == 8);
static_assert(offsetof(FLASH_PACKAGE_HEADER, TotalSize) == 14);
static_assert(offsetof(FLASH_PACKAGE_HEADER, EntryCount) == 20);
static_assert(offsetof(FLASH_PACKAGE_HEADER, EntryTableOffset) == 24);
static_assert(sizeof(FLASH_PACKAGE_ENTRY) == 20);
static_assert(offsetof(FLASH_PACKAGE_ENTRY, Size) == 4);
static_assert(offsetof(FLASH_PACKAGE_ENTRY, NameOffset) == 16);
static_assert(sizeof(CAPSULE_IMAGE_INFO) == 26);
static_assert(offsetof(CAPSULE_IMAGE_INFO, VersionHigh) == 18);
static_assert(offsetof(CAPSULE_IMAGE_INFO, VersionLow) == 19);
static_assert(offsetof(CAPSULE_IMAGE_INFO, ReleaseLetter) == 20);
static_assert(offsetof(CAPSULE_IMAGE_INFO, ImageFlags) == 22);

inline constexpr UINT8 FLASH_PACKAGE_SIGNATURE[4] = {'$', 'P', 'F', 'H'};
constexpr UINTN FLASH_PACKAGE_STEP = 0x1000;  // headers sit at multiples of this from the data start
constexpr UINT32 FLASH_PACKAGE_MIN_HEADER_SIZE = 240;
constexpr UINT32 FLASH_PACKAGE_MAX_HEADER_SIZE = 4096;
constexpr UINT32 FLASH_PACKAGE_MAX_ENTRIES = 254;
constexpr UINTN FLASH_PACKAGE_FIXED_HEADER_SIZE = sizeof(FLASH_PACKAGE_HEADER);
// The entry that is the BIOS image.
inline constexpr CHAR8 FLASH_PACKAGE_BIOS_ENTRY_NAME[] = "Bios";

// Where the image information record lies in the BIOS image.
constexpr UINTN CAPSULE_IMAGE_INFO_OFFSET = 0x8EFE00;
constexpr UINTN CAPSULE_IMAGE_INFO_SIZE = sizeof(CAPSULE_IMAGE_INFO);
