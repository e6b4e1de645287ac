// The firmware volume and firmware file system formats of the PI specification, as the volume
// writer and reader of this folder use them: the volume header and its block map, the extended
// header, the FFS file header, file types, attributes and state bits, section types and the
// dependency-expression opcodes. The values are written out here rather than taken from the
// driver's headers, so that a wrong constant on either side shows up in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "uefi/base.h"

namespace firmware_volume {

// ---- Volume header ----------------------------------------------------------------------------
// ZeroVector[16], FileSystemGuid, FvLength (UINT64), Signature "_FVH", Attributes (UINT32),
// HeaderLength, Checksum, ExtHeaderOffset (UINT16 each), Reserved, Revision (UINT8 each), then
// the block map: {NumBlocks, Length} pairs of UINT32 ended by a {0, 0} pair.
constexpr size_t kFvFileSystemGuidOffset = 0x10;
constexpr size_t kFvLengthOffset = 0x20;
constexpr size_t kFvSignatureOffset = 0x28;
constexpr size_t kFvAttributesOffset = 0x2C;
constexpr size_t kFvHeaderLengthOffset = 0x30;
constexpr size_t kFvChecksumOffset = 0x32;
constexpr size_t kFvExtHeaderOffsetOffset = 0x34;
constexpr size_t kFvRevisionOffset = 0x37;
constexpr size_t kFvBlockMapOffset = 0x38;
constexpr size_t kFvBlockMapEntrySize = 8;
// The fixed part, one block-map entry and the terminating entry.
constexpr size_t kFvHeaderSize = kFvBlockMapOffset + 2 * kFvBlockMapEntrySize;
constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"
constexpr uint8_t kFvRevision = 2;

// Extended header: FvName (GUID), ExtHeaderSize (UINT32, the whole extension with its entries),
// then entries of {ExtEntrySize, ExtEntryType} (UINT16 each) and their data.
constexpr size_t kFvExtHeaderSize = 20;
constexpr size_t kFvExtEntryHeaderSize = 4;

// EFI_FVB_ATTRIBUTES_2.
constexpr uint32_t kFvbReadDisabledCap = 0x00000001;
constexpr uint32_t kFvbReadEnabledCap = 0x00000002;
constexpr uint32_t kFvbReadStatus = 0x00000004;
constexpr uint32_t kFvbWriteDisabledCap = 0x00000008;
constexpr uint32_t kFvbWriteEnabledCap = 0x00000010;
constexpr uint32_t kFvbWriteStatus = 0x00000020;
constexpr uint32_t kFvbLockCap = 0x00000040;
constexpr uint32_t kFvbLockStatus = 0x00000080;
constexpr uint32_t kFvbStickyWrite = 0x00000200;
constexpr uint32_t kFvbMemoryMapped = 0x00000400;
constexpr uint32_t kFvbErasePolarity = 0x00000800;
constexpr uint32_t kFvbReadLockCap = 0x00001000;
constexpr uint32_t kFvbReadLockStatus = 0x00002000;
constexpr uint32_t kFvbWriteLockCap = 0x00004000;
constexpr uint32_t kFvbWriteLockStatus = 0x00008000;
// Bits 16..20: the volume's alignment is 2 to the power of this field.
constexpr uint32_t kFvbAlignmentMask = 0x001F0000;
constexpr unsigned kFvbAlignmentShift = 16;
constexpr uint32_t kFvbWeakAlignment = 0x80000000;

// File systems: FFS2 files carry a 24-bit size; FFS3 also allows large files.
constexpr EFI_GUID kFfs2FileSystemGuid = {0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
constexpr EFI_GUID kFfs3FileSystemGuid = {0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

// ---- FFS files --------------------------------------------------------------------------------
// Name (GUID), IntegrityCheck.Header, IntegrityCheck.File, Type, Attributes (UINT8 each),
// Size (24 bits), State; a large file has Size 0 and a UINT64 ExtendedSize after it. Files start
// on 8-byte boundaries of the volume.
constexpr size_t kFileHeaderChecksumOffset = 16;
constexpr size_t kFileDataChecksumOffset = 17;
constexpr size_t kFileTypeOffset = 18;
constexpr size_t kFileAttributesOffset = 19;
constexpr size_t kFileSizeOffset = 20;
constexpr size_t kFileStateOffset = 23;
constexpr size_t kFileHeaderSize = 24;
constexpr size_t kLargeFileHeaderSize = 32;
constexpr size_t kFileAlignment = 8;
constexpr uint32_t kMaxSmallFileSize = 0xFFFFFF;

enum FileType : uint8_t {
  kFileTypeRaw = 0x01,
  kFileTypeFreeform = 0x02,
  kFileTypeSecurityCore = 0x03,
  kFileTypePeiCore = 0x04,
  kFileTypeDxeCore = 0x05,
  kFileTypePeim = 0x06,
  kFileTypeDriver = 0x07,
  kFileTypeCombinedPeimDriver = 0x08,
  kFileTypeApplication = 0x09,
  kFileTypeMm = 0x0A,
  kFileTypeFirmwareVolumeImage = 0x0B,
  kFileTypeCombinedMmDxe = 0x0C,
  kFileTypeMmCore = 0x0D,
  kFileTypeMmStandalone = 0x0E,
  kFileTypeMmCoreStandalone = 0x0F,
  kFileTypePad = 0xF0,
};

// EFI_FFS_FILE_ATTRIBUTES.
constexpr uint8_t kFfsAttribLargeFile = 0x01;
constexpr uint8_t kFfsAttribDataAlignment2 = 0x02;
constexpr uint8_t kFfsAttribFixed = 0x04;
constexpr uint8_t kFfsAttribDataAlignmentMask = 0x38;
constexpr unsigned kFfsAttribDataAlignmentShift = 3;
constexpr uint8_t kFfsAttribChecksum = 0x40;
// IntegrityCheck.File of a file whose data is not checksummed.
constexpr uint8_t kFfsFixedChecksum = 0xAA;

// EFI_FFS_FILE_STATE bits as they read in a volume of erase polarity 0; in a volume of erase
// polarity 1 every bit is stored inverted.
constexpr uint8_t kFileHeaderConstruction = 0x01;
constexpr uint8_t kFileHeaderValid = 0x02;
constexpr uint8_t kFileDataValid = 0x04;
constexpr uint8_t kFileMarkedForUpdate = 0x08;
constexpr uint8_t kFileDeleted = 0x10;
constexpr uint8_t kFileHeaderInvalid = 0x20;
// A finished file: its header was built, is valid, and its data is valid.
constexpr uint8_t kFileStateComplete = kFileHeaderConstruction | kFileHeaderValid | kFileDataValid;

// The data alignment the attributes ask for, in bytes (1 to 16 MiB).
uint32_t FileDataAlignment(uint8_t Attributes);
// The attribute bits that ask for Alignment (a power of two up to 16 MiB; 8 and below ask for
// nothing, since files are 8-byte aligned anyway). Throws std::invalid_argument otherwise.
uint8_t FileAlignmentAttributes(uint32_t Alignment);

// ---- Sections ---------------------------------------------------------------------------------
// Size (24 bits, header included), Type; a section of 16 MiB or more has Size 0xFFFFFF and a
// UINT32 ExtendedSize after it. Sections start on 4-byte boundaries of the file.
constexpr size_t kSectionHeaderSize = 4;
constexpr size_t kLargeSectionHeaderSize = 8;
constexpr size_t kSectionAlignment = 4;

enum SectionType : uint8_t {
  kSectionCompression = 0x01,
  kSectionGuidDefined = 0x02,
  kSectionDisposable = 0x03,
  kSectionPe32 = 0x10,
  kSectionPic = 0x11,
  kSectionTe = 0x12,
  kSectionDxeDepex = 0x13,
  kSectionVersion = 0x14,
  kSectionUserInterface = 0x15,
  kSectionCompatibility16 = 0x16,
  kSectionFirmwareVolumeImage = 0x17,
  kSectionFreeformSubtypeGuid = 0x18,
  kSectionRaw = 0x19,
  kSectionPeiDepex = 0x1B,
  kSectionMmDepex = 0x1C,
};

// ---- Dependency expressions -------------------------------------------------------------------
enum DepexOpcode : uint8_t {
  kDepexBefore = 0x00,  // GUID follows; only as the first instruction
  kDepexAfter = 0x01,   // GUID follows; only as the first instruction
  kDepexPush = 0x02,    // GUID follows
  kDepexAnd = 0x03,
  kDepexOr = 0x04,
  kDepexNot = 0x05,
  kDepexTrue = 0x06,
  kDepexFalse = 0x07,
  kDepexEnd = 0x08,
  kDepexSor = 0x09,  // only as the first instruction
};

// Names for the text reports ("EFI_FV_FILETYPE_DRIVER", "EFI_SECTION_PE32", ...); a value
// outside the known ones is shown in hex.
std::string FileTypeName(uint8_t Type);
std::string SectionTypeName(uint8_t Type);

// 8-4-4-4-12, upper case.
std::string GuidText(const EFI_GUID &Guid);

}  // namespace firmware_volume
