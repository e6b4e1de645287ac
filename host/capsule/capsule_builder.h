// Builds update capsules as the driver reads them: the capsule header, a firmware volume (FFS2
// or FFS3, either erase polarity) with or without its extended header and signed-content entry,
// the BIOS image file or a flash package file with "$PFH" headers and entries, pad and raw
// files, file states, large-file headers, the image information record, further volumes and
// bytes after the volume, and an RSA-2048 PKCS#1 v1.5 signature over the SHA-256 digest of the
// BIOS image. Every field the driver tests can be set to a wrong value, so that tests and
// scenarios can build the hostile capsules too. Shared by mkcapsule, the simulator and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/capsule/rsa_key.h"
#include "uefi/base.h"

namespace mkcapsule {

constexpr uint64_t kImageInfoOffset = 0x8EFE00;
// The documented GUIDs of the capsule's files and signature, written out here rather than
// taken from the driver's headers, so that a wrong constant on either side shows in the tests.
constexpr EFI_GUID kBiosImageFileGuid = {0x6C60EE00, 0xC316, 0x4C95, {0xA6, 0x84, 0xCD, 0xC7, 0xE7, 0x03, 0x33, 0x11}};
constexpr EFI_GUID kFlashPackageFileGuid = {0xF33E367F, 0x41D2, 0x4201, {0x9C, 0xB7, 0xAF, 0xA6, 0x3D, 0xCC, 0xEE, 0xC9}};
constexpr EFI_GUID kContentsSignedGuid = {0x0F9D89E8, 0x9259, 0x4F76, {0xA5, 0xAF, 0x0C, 0x89, 0xE3, 0x40, 0x23, 0xDF}};
constexpr EFI_GUID kRsa2048Sha256CertGuid = {0xA7717414, 0xC616, 0x4977, {0x94, 0x20, 0x84, 0x47, 0x12, 0xA7, 0x35, 0xBF}};
constexpr EFI_GUID kSha256HashGuid = {0x51AA59DE, 0xFDF2, 0x4EA3, {0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9}};
// The largest capsule the builder writes (and a scenario may give): four times a 16 MiB
// flash part, room for the large files the driver must handle. Larger layouts are refused
// with std::length_error.
constexpr uint64_t kMaxCapsuleBytes = 64u << 20;
// The smallest image that holds the record, rounded up to a whole MiB.
constexpr uint64_t kDefaultImageSize = 0x900000;

struct ImageInfo {
  uint8_t VersionHigh = '5';
  uint8_t VersionLow = '3';
  uint8_t ReleaseLetter = 'W';
  uint32_t ImageFlags = 0;
};

// A BIOS image: Size bytes of a fill pattern (or of zeros), with the information record written
// at 0x8EFE00 when Info is set and the record fits. Without Info the fill stays there: the driver
// reads whatever lies at that offset, so a capsule without a record is one whose image is too
// short.
struct ImageLayout {
  uint64_t Size = kDefaultImageSize;
  std::optional<ImageInfo> Info = ImageInfo{};
  uint8_t Seed = 0;
  bool ZeroFill = false;  // zeros instead of the pattern (fast to build; Seed is then unused)
};

struct PackageEntryLayout {
  std::string Name = "Bios";          // stored NUL-terminated after the entry table
  std::optional<ImageLayout> Image;     // the region's contents; else RegionSize fill bytes
  uint32_t RegionSize = 0x1000;
  std::optional<uint32_t> Offset;      // the entry's fields as written, when not the laid-out ones
  std::optional<uint32_t> Size;
  std::optional<uint32_t> NameOffset;
};

struct PackageHeaderLayout {
  uint64_t Offset = 0;  // from the file's data start
  std::string Signature = "$PFH";
  uint32_t HeaderSize = 240;
  std::optional<uint32_t> TotalSize;         // default: the package data length
  std::optional<uint32_t> EntryCount;        // default: the number of entries
  std::optional<uint32_t> EntryTableOffset;  // the field; default Offset + 220
  std::optional<uint64_t> TableAt;           // where the table is written; default where the field says
  std::vector<PackageEntryLayout> Entries;
};

// EFI_FFS_FILE_STATE as a reader sees it, whatever the volume's erase polarity (the builder
// stores the bits inverted in a volume of erase polarity 1). A file is valid when exactly the
// first three are set.
constexpr uint8_t kStateHeaderConstruction = 0x01;
constexpr uint8_t kStateHeaderValid = 0x02;
constexpr uint8_t kStateDataValid = 0x04;
constexpr uint8_t kStateMarkedForUpdate = 0x08;
constexpr uint8_t kStateDeleted = 0x10;
constexpr uint8_t kStateHeaderInvalid = 0x20;
constexpr uint8_t kStateValid = kStateHeaderConstruction | kStateHeaderValid | kStateDataValid;

struct FileLayout {
  enum class Kind { BiosImage, FlashPackage, Raw, Pad } What = Kind::BiosImage;
  std::optional<EFI_GUID> Name;  // default by kind; Raw files need one
  bool Large = false;            // FFS_ATTRIB_LARGE_FILE and the 32-byte header (forced above 16 MiB)
  std::optional<uint32_t> Size;  // the size field as written, when not the real size
  std::optional<uint32_t> SmallSize;  // a large file's 24-bit Size field (0 when not given)
  uint8_t State = kStateValid;
  bool Signed = false;  // the signature covers this file's image rather than the one the driver should take
  ImageLayout Image;                       // BiosImage
  std::vector<PackageHeaderLayout> Headers;  // FlashPackage
  std::optional<uint64_t> DataSize;        // FlashPackage: pad or cut the data to this length; Pad: its data length
  std::vector<uint8_t> Data;               // Raw; Pad (then filled to DataSize with erased bytes)
};

struct SignatureLayout {
  enum class Extension { Signed, Plain, None } Ext = Extension::Signed;
  uint16_t EntryType = 0x0002;
  std::optional<EFI_GUID> FormatType;  // default EFI_FIRMWARE_CONTENTS_SIGNED_GUID
  uint16_t CertificateType = 0x0EF1;
  std::optional<EFI_GUID> CertType;    // default EFI_CERT_TYPE_RSA2048_SHA256_GUID
  uint32_t DwLength = 8 + 16 + 528;
  uint16_t Revision = 0x0200;
  std::optional<RsaKey> Key;            // no key: the signature bytes stay zero
  std::optional<Digest> SignedDigest;   // default: SHA-256 of the BIOS image
};

struct VolumeLayout {
  SignatureLayout Signature;
  // Default: FFS3 when a file is written large (only FFS3 has large files), else FFS2.
  std::optional<EFI_GUID> FileSystem;
  bool ErasePolarity = true;
  uint16_t HeaderLength = 0x48;
  std::optional<uint16_t> ExtHeaderOffset;  // default: right after the volume header
  std::optional<uint32_t> ExtHeaderSize;    // default: the extension's real size
  std::optional<uint64_t> FvLength;         // default: the volume's real length
  std::vector<FileLayout> Files;
};

struct CapsuleLayout {
  uint32_t HeaderSize = 32;  // the UEFI header is 28 bytes; 32 keeps the volume 8-byte aligned
  VolumeLayout Volume;
  // After the volume, inside the capsule: further volumes (each at an 8-byte boundary), then
  // bytes of any kind.
  std::vector<VolumeLayout> MoreVolumes;
  std::vector<uint8_t> Trailing;
};

constexpr EFI_GUID kFfs2FileSystemGuid = {0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
constexpr EFI_GUID kFfs3FileSystemGuid = {0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

struct BuiltCapsule {
  std::vector<uint8_t> Bytes;
  size_t VolumeOffset = 0;
  // The image whose digest was signed, from the capsule start: the one of the file marked
  // Signed, else the first valid BIOS image file's data, else the "Bios" region of the first
  // valid flash package file.
  std::optional<size_t> ImageOffset;
  std::optional<size_t> ImageSize;
  std::optional<Digest> ImageDigest;
  std::optional<Signature> Signed;
};

std::vector<uint8_t> BuildImage(const ImageLayout &Layout);
// Both throw std::length_error when a buffer would grow beyond kMaxCapsuleBytes.
BuiltCapsule BuildCapsule(const CapsuleLayout &Layout);

// The usual shapes: a signed capsule with the BIOS image file, or with a flash package whose
// header sits at the given 4096-byte step and whose one entry, "Bios", is the image.
CapsuleLayout BiosFileCapsule(const ImageInfo &Info, std::optional<RsaKey> Key);
CapsuleLayout PackageCapsule(const ImageInfo &Info, std::optional<RsaKey> Key, uint32_t Step = 0);

}  // namespace mkcapsule
