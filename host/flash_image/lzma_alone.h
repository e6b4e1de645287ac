// LZMA in the "alone" format that firmware volumes use for their LZMA-compressed GUID-defined
// sections: a 13-byte header (the properties byte, the dictionary size and the uncompressed size
// as a 64-bit number) and the LZMA1 stream. The coding itself is Debian's liblzma; this file
// only reads and writes the header and keeps the decoder within bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uefi/base.h"

namespace flash_image {

// The section definition GUID of LZMA-compressed GUID-defined sections.
constexpr EFI_GUID kLzmaSectionGuid = {0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};

constexpr size_t kLzmaHeaderSize = 13;
// The uncompressed size of a stream that does not give it (and then ends in an end marker).
constexpr uint64_t kLzmaSizeUnknown = ~0ull;

struct LzmaHeader {
  uint8_t Properties = 0;  // (pb * 5 + lp) * 9 + lc
  uint32_t DictionarySize = 0;
  uint64_t UncompressedSize = 0;
  unsigned LiteralContextBits() const { return Properties % 9; }
  unsigned LiteralPositionBits() const { return Properties / 9 % 5; }
  unsigned PositionBits() const { return Properties / 45; }
};

// The header at the start of Data; empty when Data is shorter than a header.
std::optional<LzmaHeader> ReadLzmaHeader(std::span<const uint8_t> Data);

struct LzmaDecoded {
  std::optional<LzmaHeader> Header;
  // The decompressed bytes, when the stream decoded to the size its header gives.
  std::optional<std::vector<uint8_t>> Bytes;
  std::string Problem;     // why not, when Bytes is empty
  size_t TrailingBytes = 0;  // input left after the stream's end
};

// Decodes Data (header and stream). Refuses, without allocating, a header that claims more than
// Limit bytes; otherwise the output grows as the stream produces it, so a stream that claims
// more than it holds costs only what it holds. The dictionary is never made larger than the
// output it serves.
LzmaDecoded DecodeLzmaAlone(std::span<const uint8_t> Data, uint64_t Limit);

// Encodes Bytes with the literal and position settings and the dictionary size of Like, the
// uncompressed size in the header and no end marker: what a firmware decoder, which takes the
// size from the header, reads. Throws std::runtime_error when liblzma fails.
std::vector<uint8_t> EncodeLzmaAlone(std::span<const uint8_t> Bytes, const LzmaHeader &Like);

}  // namespace flash_image
