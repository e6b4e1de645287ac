// PI firmware volume and firmware file system layouts, and the UEFI WIN_CERTIFICATE records of
// a signed volume's extended header, as far as the driver reads them from a capsule. All of it
// is outside bytes: read fields at their offsets with the unaligned readers after a bounds
// check, never by trusting a length field of these structs.
#pragma once

#include "uefi/base.h"

struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;  // "_FVH"
  UINT32 Attributes;
  UINT16 HeaderLength;
  UINT16 Checksum;
  UINT16 ExtHeaderOffset;  // 0: no extended header
  UINT8 Reserved;
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 0x20);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 0x28);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 0x30);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 0x34);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 0x38);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 0x10);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 0x2C);
// The fields the driver reads end here.
constexpr UINTN FV_HEADER_FIELDS_END = offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) + 2;
constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"
// EFI_FVB_ATTRIBUTES_2: set, every file's State bits are stored inverted (erased flash reads 1).
constexpr UINT32 EFI_FVB2_ERASE_POLARITY = 0x00000800;

// The two firmware file systems: FFS2 files carry a 24-bit size; FFS3 also has large files.
inline constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
inline constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM3_GUID = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize) == 16);

struct EFI_FIRMWARE_VOLUME_EXT_ENTRY {
  UINT16 ExtEntrySize;
  UINT16 ExtEntryType;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY) == 4);
constexpr UINT16 EFI_FV_EXT_TYPE_GUID_TYPE = 0x0002;

struct EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY Hdr;
  EFI_GUID FormatType;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE) == 20);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE, FormatType) == 4);

// Firmware file system files. The 24-byte header carries a 24-bit size; a large file sets
// FFS_ATTRIB_LARGE_FILE and carries its size in ExtendedSize of the 32-byte header.
struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  UINT16 IntegrityCheck;
  UINT8 Type;
  UINT8 Attributes;
  UINT8 Size[3];
  UINT8 State;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Type) == 18);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Attributes) == 19);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Size) == 20);
static_assert(offsetof(EFI_FFS_FILE_HEADER, State) == 23);

struct EFI_FFS_FILE_HEADER2 {
  EFI_FFS_FILE_HEADER Header;
  UINT64 ExtendedSize;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32);
static_assert(offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize) == 24);
constexpr UINT8 FFS_ATTRIB_LARGE_FILE = 0x01;

// EFI_FFS_FILE_STATE bits as they read in a volume of erase polarity 0 (inverted when stored in
// one of erase polarity 1). A file passes through them in this order; bits 6 and 7 are reserved.
constexpr UINT8 EFI_FILE_HEADER_CONSTRUCTION = 0x01;
constexpr UINT8 EFI_FILE_HEADER_VALID = 0x02;
constexpr UINT8 EFI_FILE_DATA_VALID = 0x04;
constexpr UINT8 EFI_FILE_MARKED_FOR_UPDATE = 0x08;
constexpr UINT8 EFI_FILE_DELETED = 0x10;
constexpr UINT8 EFI_FILE_HEADER_INVALID = 0x20;

// ---- Signed content ------------------------------------------------------------------------
struct WIN_CERTIFICATE {
  UINT32 dwLength;
  UINT16 wRevision;
  UINT16 wCertificateType;
};
static_assert(sizeof(WIN_CERTIFICATE) == 8);
static_assert(offsetof(WIN_CERTIFICATE, wCertificateType) == 6);
constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;

struct WIN_CERTIFICATE_UEFI_GUID {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
};
static_assert(sizeof(WIN_CERTIFICATE_UEFI_GUID) == 24);
static_assert(offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType) == 8);

constexpr UINTN RSA2048_SIGNATURE_SIZE = 256;
struct EFI_CERT_BLOCK_RSA_2048_SHA256 {
  EFI_GUID HashType;
  UINT8 PublicKey[256];
  UINT8 Signature[RSA2048_SIGNATURE_SIZE];
};
static_assert(sizeof(EFI_CERT_BLOCK_RSA_2048_SHA256) == 528);
static_assert(offsetof(EFI_CERT_BLOCK_RSA_2048_SHA256, PublicKey) == 16);
static_assert(offsetof(EFI_CERT_BLOCK_RSA_2048_SHA256, Signature) == 272);

inline constexpr EFI_GUID EFI_FIRMWARE_CONTENTS_SIGNED_GUID = {
    0x0F9D89E8, 0x9259, 0x4F76, {0xA5, 0xAF, 0x0C, 0x89, 0xE3, 0x40, 0x23, 0xDF}};
inline constexpr EFI_GUID EFI_CERT_TYPE_RSA2048_SHA256_GUID = {
    0xA7717414, 0xC616, 0x4977, {0x94, 0x20, 0x84, 0x47, 0x12, 0xA7, 0x35, 0xBF}};
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA256_GUID = {
    0x51AA59DE, 0xFDF2, 0x4EA3, {0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9}};
