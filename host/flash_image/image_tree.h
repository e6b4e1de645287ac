// A whole flash image read as a tree: its firmware volumes one after another, their files and
// sections, and what encapsulation sections hold (sections, and the volumes in firmware volume
// image sections), LZMA-compressed sections decompressed. Nothing outside the bytes is read and
// nothing is allocated on a length field's word: the image and each decompressed section are
// bounded, and whatever does not read is a finding at its place. The image of each driver and
// application file must be one a DXE core can start (host/pe/start_check.h), or that is a
// finding too. mkffs inspect prints the tree, and insert and remove rewrite it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/firmware_volume/volume_reader.h"
#include "host/flash_image/lzma_alone.h"
#include "uefi/base.h"

namespace flash_image {

namespace fv = firmware_volume;

struct Limits {
  uint64_t MaxImage = 64ull << 20;           // the image file
  uint64_t MaxSectionOutput = 256ull << 20;  // what one section decompresses to
  uint64_t MaxTotalOutput = 512ull << 20;    // what all sections of the image decompress to
  unsigned MaxDepth = 16;                    // encapsulations inside encapsulations
};

// "64 MiB (67108864 bytes)": a limit as the messages name it.
std::string LimitText(uint64_t Bytes);

// A fault at Offset of the buffer Where names: "" for the image itself, else the data a section
// decompressed to ("LZMA section at 0x90").
struct TreeFinding {
  std::string Where;
  size_t Offset = 0;
  std::string Text;
};

// EFI_GUID_DEFINED_SECTION's attribute: the data must be processed (decoded) before use.
constexpr uint16_t kGuidedSectionProcessingRequired = 0x01;
constexpr uint16_t kGuidedSectionAuthStatusValid = 0x02;
// EFI_COMPRESSION_SECTION's compression types.
constexpr uint8_t kNotCompressed = 0x00;
constexpr uint8_t kStandardCompression = 0x01;

enum class SectionContent {
  Leaf,      // holds no sections
  Sections,  // an encapsulation whose sections were read (Children)
  Volume,    // a firmware volume image section whose volume was read (Volume)
  Opaque,    // an encapsulation mkffs cannot open (NotOpened says why)
};

struct VolumeNode;

struct SectionNode {
  fv::SectionInfo Info;             // as its stream read it
  size_t At = 0;                    // of the header, in its buffer
  std::span<const uint8_t> Bytes;   // the whole section, header included
  // EFI_SECTION_GUID_DEFINED: the definition GUID, where its data begins (from the section's
  // start) and its attributes.
  std::optional<EFI_GUID> Guid;
  uint16_t DataOffset = 0;
  uint16_t GuidAttributes = 0;
  // EFI_SECTION_COMPRESSION
  std::optional<uint32_t> UncompressedLength;
  std::optional<uint8_t> CompressionType;
  // An LZMA section: its header and, once decoded, the data after its stream.
  std::optional<LzmaHeader> Lzma;
  size_t LzmaTrailingBytes = 0;

  SectionContent Content = SectionContent::Leaf;
  std::string NotOpened;
  std::shared_ptr<const std::vector<uint8_t>> Decoded;  // what an LZMA section decompressed to
  std::span<const uint8_t> Stream;  // the section stream inside: in Bytes, or Decoded
  std::string StreamWhere;          // the buffer Stream lies in
  size_t StreamAt = 0;              // its offset there
  std::vector<SectionNode> Children;
  std::vector<VolumeNode> Volume;  // one, for Content Volume
  std::vector<TreeFinding> Findings;  // the encapsulation's own (header, decoding)
  bool IsLzma() const;
};

struct VolumeNode {
  std::string Where;               // the buffer the volume lies in
  size_t At = 0;                   // its offset there
  std::span<const uint8_t> Bytes;  // FvLength bytes, or what there is of them
  fv::VolumeInfo Info;             // offsets from the volume's start
  std::vector<std::vector<SectionNode>> FileSections;  // for each of Info.Files
};

// Bytes of the image between volumes (a flash descriptor, a region of another kind, erased
// flash).
struct Region {
  size_t At = 0;
  size_t Size = 0;
  bool Erased = false;
};

struct ImageTree {
  std::shared_ptr<const std::vector<uint8_t>> Bytes;
  std::vector<VolumeNode> Volumes;  // the image's own, in order
  std::vector<Region> Regions;      // what lies outside them
  std::vector<TreeFinding> Findings;  // every finding, in the order of the walk
  uint64_t Decompressed = 0;          // bytes all sections decompressed to
};

// Reads Bytes as volumes from the start, or from the first volume found at an 8-byte boundary
// when the image begins otherwise. Bytes over Limits.MaxImage are the caller's to refuse.
ImageTree ReadImage(std::vector<uint8_t> Bytes, const Limits &Limits = {});

// A lone FFS file (a .ffs), read as for a volume of ErasePolarity, its sections opened as in an
// image.
struct LoneFile {
  std::shared_ptr<const std::vector<uint8_t>> Bytes;
  fv::FileRead Read;  // nothing could be read when Read.File.Size is 0
  std::vector<SectionNode> Sections;
  std::vector<TreeFinding> Findings;
  uint64_t Decompressed = 0;
};
LoneFile ReadLoneFile(std::vector<uint8_t> Bytes, bool ErasePolarity, const Limits &Limits = {});

// Every volume of the tree, nested ones included, parents before children.
std::vector<const VolumeNode *> AllVolumes(const ImageTree &Tree);

// The buffer that a nested section's stream lies in, as TreeFinding::Where names it.
std::string DecodedBufferName(const std::string &Where, size_t SectionAt);

}  // namespace flash_image
