// Reading firmware volumes and FFS files back, trusting no length field: every header is
// checked against the bytes that hold it, and whatever does not fit ends the walk there with a
// finding. The reader is what mkffs inspect prints, what the tests decode the built volume
// with, and what the simulator's DXE dispatcher takes drivers from; its findings are the faults
// a platform's firmware could trip over (checksums, sizes, state bits, alignment, erased space,
// section and dependency-expression layout).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/firmware_volume/dependency_expression.h"
#include "uefi/base.h"

namespace firmware_volume {

// A fault, at its offset from the start of the bytes read.
struct Finding {
  size_t Offset = 0;
  std::string Text;
};

struct SectionInfo {
  size_t Offset = 0;  // of the section header
  uint8_t Type = 0;
  size_t HeaderSize = 0;
  size_t Size = 0;                    // header included
  std::span<const uint8_t> Contents;  // after the header
  std::optional<std::u16string> Text;  // user interface: the name; version: the version string
  std::optional<uint16_t> BuildNumber;  // version
  std::optional<DecodedDepex> Depex;    // the dependency-expression sections
};

struct FileInfo {
  size_t Offset = 0;
  EFI_GUID Name{};
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  uint8_t StoredState = 0;  // as stored
  uint8_t State = 0;        // as set bits, whatever the erase polarity
  uint8_t HeaderChecksum = 0;
  uint8_t DataChecksum = 0;
  bool HeaderChecksumOk = false;
  bool DataChecksumOk = false;
  size_t HeaderSize = 0;
  size_t Size = 0;  // header included
  uint32_t DataAlignment = 1;
  std::span<const uint8_t> Data;
  bool HasSections = false;  // a file type whose data is a section stream
  std::vector<SectionInfo> Sections;
  const SectionInfo *FindSection(uint8_t Type) const;
};

struct VolumeInfo {
  bool IsVolume = false;  // the signature was found; nothing else is filled in otherwise
  EFI_GUID FileSystem{};
  bool KnownFileSystem = false;
  uint64_t FvLength = 0;
  uint32_t Attributes = 0;
  uint16_t HeaderLength = 0;
  uint16_t Checksum = 0;
  bool ChecksumOk = false;
  uint16_t ExtHeaderOffset = 0;
  uint8_t Revision = 0;
  bool ErasePolarity = false;
  uint32_t Alignment = 1;
  std::vector<std::pair<uint32_t, uint32_t>> BlockMap;  // NumBlocks, Length; terminator left out
  std::optional<EFI_GUID> Name;                         // from the extended header
  uint32_t ExtHeaderSize = 0;
  size_t FreeSpace = 0;  // where the erased space after the last file begins
  std::vector<FileInfo> Files;  // pad files included
  std::vector<Finding> Findings;
  const FileInfo *FindFile(const EFI_GUID &Name) const;
};

VolumeInfo ReadVolume(std::span<const uint8_t> Bytes);

// The sections of a section stream (a file's data, or what an encapsulation section holds),
// each starting on a 4-byte boundary of the stream. Base is the stream's offset, which the
// sections' offsets and the findings count from.
std::vector<SectionInfo> ReadSectionStream(std::span<const uint8_t> Stream, size_t Base, std::vector<Finding> &Findings);

// One FFS file on its own (a .ffs file), as in a volume of the given erase polarity. Offsets
// are from the start of Bytes; a file of which nothing could be read has Size 0.
struct FileRead {
  FileInfo File;
  std::vector<Finding> Findings;
};
FileRead ReadFfsFile(std::span<const uint8_t> Bytes, bool ErasePolarity);

// What a PE32 section holds, as far as its headers can be read: empty when it is no PE image.
struct PeSummary {
  uint16_t Machine = 0;
  uint16_t Subsystem = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SectionAlignment = 0;
};
std::optional<PeSummary> ReadPeSummary(std::span<const uint8_t> Image);

}  // namespace firmware_volume
