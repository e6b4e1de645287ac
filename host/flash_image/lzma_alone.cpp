#include "host/flash_image/lzma_alone.h"

#include <lzma.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "host/json/hex_text.h"

namespace flash_image {
namespace {

using jsonvalues::HexText;

// The properties byte and the dictionary size: the LZMA1 filter's five property bytes.
constexpr size_t kPropertyBytes = 5;
// The output grows by this much at a time, never by what a header claims.
constexpr size_t kOutputStep = 1 << 20;

uint64_t Le(std::span<const uint8_t> B, size_t At, size_t Bytes) {
  uint64_t V = 0;
  for (size_t I = 0; I < Bytes; ++I) V |= static_cast<uint64_t>(B[At + I]) << (8 * I);
  return V;
}

struct StreamEnd {
  void operator()(lzma_stream *S) const { lzma_end(S); }
};

// The LZMA1 options the five property bytes give, or empty when liblzma refuses them.
std::optional<lzma_options_lzma> DecodeProperties(std::span<const uint8_t> Header) {
  lzma_filter Filter{LZMA_FILTER_LZMA1, nullptr};
  if (lzma_properties_decode(&Filter, nullptr, Header.data(), kPropertyBytes) != LZMA_OK) return std::nullopt;
  const lzma_options_lzma Options = *static_cast<const lzma_options_lzma *>(Filter.options);
  std::free(Filter.options);
  return Options;
}

}  // namespace

std::optional<LzmaHeader> ReadLzmaHeader(std::span<const uint8_t> Data) {
  if (Data.size() < kLzmaHeaderSize) return std::nullopt;
  LzmaHeader H;
  H.Properties = Data[0];
  H.DictionarySize = static_cast<uint32_t>(Le(Data, 1, 4));
  H.UncompressedSize = Le(Data, kPropertyBytes, 8);
  return H;
}

LzmaDecoded DecodeLzmaAlone(std::span<const uint8_t> Data, uint64_t Limit) {
  LzmaDecoded Out;
  Out.Header = ReadLzmaHeader(Data);
  if (!Out.Header) {
    Out.Problem = "LZMA data of " + std::to_string(Data.size()) + " bytes, shorter than its 13-byte header";
    return Out;
  }
  const LzmaHeader &H = *Out.Header;
  const bool SizeKnown = H.UncompressedSize != kLzmaSizeUnknown;
  if (SizeKnown && H.UncompressedSize > Limit) {
    Out.Problem = "the LZMA header claims " + std::to_string(H.UncompressedSize) + " bytes, over the limit of " +
                  std::to_string(Limit) + " bytes";
    return Out;
  }
  std::optional<lzma_options_lzma> Options = DecodeProperties(Data);
  if (!Options) {
    Out.Problem = "LZMA properties " + HexText(H.Properties) + " with a dictionary of " + HexText(H.DictionarySize) +
                  " bytes are not valid";
    return Out;
  }
  // No match reaches further back than the start of the output: a dictionary the size of the
  // output decodes the same stream, and a hostile dictionary size costs nothing.
  const uint64_t Wanted = SizeKnown ? H.UncompressedSize : Limit;
  Options->dict_size = static_cast<uint32_t>(
      std::max<uint64_t>(std::min<uint64_t>(Wanted, Options->dict_size), LZMA_DICT_SIZE_MIN));
  Options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(*Options, H.UncompressedSize);
  const lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &*Options}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&Stream, Filters) != LZMA_OK) {
    Out.Problem = "liblzma cannot decode with these LZMA properties";
    return Out;
  }
  const std::unique_ptr<lzma_stream, StreamEnd> Owner(&Stream);
  std::vector<uint8_t> Bytes;
  Stream.next_in = Data.data() + kLzmaHeaderSize;
  Stream.avail_in = Data.size() - kLzmaHeaderSize;
  // One byte of room past what is wanted: a stream of known size stops short of it, and one
  // that gives no size shows by filling it that it runs past the limit.
  const uint64_t Room = Wanted + 1;
  for (;;) {
    if (Stream.avail_out == 0) {
      if (Bytes.size() >= Room) {
        Out.Problem = "the LZMA stream gives no size and runs past the limit of " + std::to_string(Limit) + " bytes";
        return Out;
      }
      const size_t Done = Bytes.size();
      Bytes.resize(Done + static_cast<size_t>(std::min<uint64_t>(kOutputStep, Room - Done)));
      Stream.next_out = Bytes.data() + Done;
      Stream.avail_out = Bytes.size() - Done;
    }
    const lzma_ret Result = lzma_code(&Stream, LZMA_FINISH);
    if (Result == LZMA_STREAM_END) break;
    if (Result == LZMA_OK && !(Stream.avail_in == 0 && Stream.avail_out != 0)) continue;
    const std::string Produced = std::to_string(Stream.total_out);
    if (Result == LZMA_OK || Result == LZMA_BUF_ERROR) {
      Out.Problem = SizeKnown ? "the LZMA stream ends after " + Produced + " of the " + std::to_string(H.UncompressedSize) +
                                    " bytes its header claims"
                              : "the LZMA stream ends after " + Produced + " bytes without its end marker";
    } else {
      Out.Problem = "the LZMA stream is corrupt after " + Produced + " bytes";
    }
    return Out;
  }
  Bytes.resize(Stream.total_out);
  Out.TrailingBytes = Stream.avail_in;
  Out.Bytes = std::move(Bytes);
  return Out;
}

std::vector<uint8_t> EncodeLzmaAlone(std::span<const uint8_t> Bytes, const LzmaHeader &Like) {
  lzma_options_lzma Options;
  if (lzma_lzma_preset(&Options, 6) != 0) throw std::runtime_error("liblzma has no preset 6");
  Options.lc = Like.LiteralContextBits();
  Options.lp = Like.LiteralPositionBits();
  Options.pb = Like.PositionBits();
  Options.dict_size = std::max<uint32_t>(Like.DictionarySize, LZMA_DICT_SIZE_MIN);
  Options.ext_flags = 0;  // no end marker: the size is in the header
  lzma_set_ext_size(Options, kLzmaSizeUnknown);

  std::vector<uint8_t> Out(kLzmaHeaderSize);
  const lzma_filter Properties{LZMA_FILTER_LZMA1, &Options};
  if (lzma_properties_encode(&Properties, Out.data()) != LZMA_OK) {
    throw std::runtime_error("liblzma cannot encode LZMA properties " + HexText(Like.Properties));
  }
  // The header keeps the dictionary size it came with; the encoder needs no more dictionary
  // than there is data, which costs far less memory and time for small data and makes a stream
  // any decoder with the header's dictionary reads.
  const uint64_t Enough = std::bit_ceil(std::max<uint64_t>(Bytes.size(), LZMA_DICT_SIZE_MIN));
  Options.dict_size = static_cast<uint32_t>(std::min<uint64_t>(Options.dict_size, Enough));
  for (size_t I = 0; I < 8; ++I) Out[kPropertyBytes + I] = static_cast<uint8_t>(static_cast<uint64_t>(Bytes.size()) >> (8 * I));

  const lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&Stream, Filters) != LZMA_OK) throw std::runtime_error("liblzma cannot encode with these LZMA properties");
  const std::unique_ptr<lzma_stream, StreamEnd> Owner(&Stream);
  Stream.next_in = Bytes.data();
  Stream.avail_in = Bytes.size();
  for (;;) {
    if (Stream.avail_out == 0) {
      const size_t Done = Out.size();
      Out.resize(Done + kOutputStep);
      Stream.next_out = Out.data() + Done;
      Stream.avail_out = Out.size() - Done;
    }
    const lzma_ret Result = lzma_code(&Stream, LZMA_FINISH);
    if (Result == LZMA_STREAM_END) break;
    if (Result != LZMA_OK) throw std::runtime_error("liblzma failed to compress (" + std::to_string(Result) + ")");
  }
  Out.resize(kLzmaHeaderSize + Stream.total_out);
  return Out;
}

}  // namespace flash_image
