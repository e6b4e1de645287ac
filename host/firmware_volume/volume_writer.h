// Writing firmware volumes and FFS files: the volume header with its block map and checksum,
// FFS file headers with their header and data checksums and state bits under the volume's
// erase polarity, sections, and whole volumes whose files keep their data alignment (pad files
// fill the gaps). Shared by mkffs (the driver's .ffs and .fv) and the capsule builder, whose
// hostile capsules set some fields to wrong values on purpose, hence the overrides.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/firmware_volume/ffs_format.h"
#include "uefi/base.h"

namespace firmware_volume {

// Every capability and status bit a read-only, memory-mapped volume may carry; the erase
// polarity and alignment bits are added from the volume's own settings.
constexpr uint32_t kDefaultVolumeAttributes = kFvbReadDisabledCap | kFvbReadEnabledCap | kFvbReadStatus |
                                              kFvbWriteDisabledCap | kFvbWriteEnabledCap | kFvbWriteStatus |
                                              kFvbLockCap | kFvbLockStatus | kFvbStickyWrite | kFvbMemoryMapped |
                                              kFvbReadLockCap | kFvbReadLockStatus | kFvbWriteLockCap |
                                              kFvbWriteLockStatus;

struct VolumeHeaderFields {
  EFI_GUID FileSystem = kFfs2FileSystemGuid;
  uint64_t FvLength = 0;
  uint32_t Attributes = 0;
  uint16_t HeaderLength = kFvHeaderSize;
  uint16_t ExtHeaderOffset = 0;  // 0: no extended header
  uint32_t BlockLength = 0x1000;
  std::optional<uint32_t> NumBlocks;  // default: FvLength in whole blocks, rounded up
};

// Writes the header's fields and one block-map entry at the start of Volume (which must hold
// kFvHeaderSize bytes), the block map's terminating entry when HeaderLength has room for it,
// then the checksum over the first HeaderLength bytes (fewer when Volume is shorter), so that
// they sum to zero as 16-bit words. ZeroVector and Reserved keep the zeros of a fresh buffer.
void WriteVolumeHeader(std::vector<uint8_t> &Volume, const VolumeHeaderFields &Fields);

// The 16-bit word checksum that makes the first Length bytes of Bytes sum to zero.
uint16_t VolumeHeaderChecksum(std::span<const uint8_t> Bytes, size_t Length);

struct FileHeaderFields {
  EFI_GUID Name{};
  uint8_t Type = kFileTypeFreeform;
  uint8_t Attributes = 0;   // alignment and checksum bits; the large-file bit follows Large
  bool Large = false;       // the 32-byte header with a 64-bit size
  std::optional<uint64_t> Size;  // the size field as written, when not the real size
  bool ErasePolarity = true;     // the volume's: state bits are stored inverted when set
  uint8_t State = kFileStateComplete;
};

// An FFS file: the header, with its header checksum and, when the attributes ask for it, the
// data checksum (else the fixed value), followed by Data.
std::vector<uint8_t> FfsFile(const FileHeaderFields &Fields, std::span<const uint8_t> Data);

// Appends a section of Type holding Contents to a file's section stream, after zero bytes that
// bring the stream to a 4-byte boundary. Contents of 16 MiB or more get the extended header.
void AppendSection(std::vector<uint8_t> &Stream, uint8_t Type, std::span<const uint8_t> Contents);
// The contents of a user-interface section, and of a version section.
std::vector<uint8_t> UserInterfaceContents(const std::u16string &Name);
std::vector<uint8_t> VersionContents(uint16_t BuildNumber, const std::u16string &Version);

struct VolumeSettings {
  std::optional<EFI_GUID> Name;  // written in an extended header
  bool ErasePolarity = true;
  uint32_t BlockLength = 0x1000;
  EFI_GUID FileSystem = kFfs2FileSystemGuid;
};

// A volume holding Files (whole FFS files as FfsFile writes them, for a volume of the same
// erase polarity) in order. Each file starts on an 8-byte boundary where its data meets the
// alignment its attributes ask for; a gap before it becomes a pad file. The volume's alignment
// is the largest its files ask for (at least 8), and its length whole blocks, erased after the
// last file.
std::vector<uint8_t> BuildVolume(const VolumeSettings &Settings, const std::vector<std::vector<uint8_t>> &Files);

}  // namespace firmware_volume
