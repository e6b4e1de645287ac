#include "host/flash_image/image_tree.h"

#include <algorithm>
#include <cstring>

#include "host/firmware_volume/ffs_format.h"
#include "host/json/hex_text.h"
#include "host/pe/start_check.h"

namespace flash_image {
namespace {

using jsonvalues::HexText;

uint16_t U16(std::span<const uint8_t> B, size_t At) { return static_cast<uint16_t>(B[At] | (B[At + 1] << 8)); }
uint32_t U32(std::span<const uint8_t> B, size_t At) { return U16(B, At) | (static_cast<uint32_t>(U16(B, At + 2)) << 16); }
uint64_t U64(std::span<const uint8_t> B, size_t At) { return U32(B, At) | (static_cast<uint64_t>(U32(B, At + 4)) << 32); }

// GUID-defined section: the definition GUID, DataOffset and Attributes after the common header.
constexpr size_t kGuidFieldsSize = sizeof(EFI_GUID) + 4;
// Compression section: UncompressedLength (UINT32) and CompressionType after the common header.
constexpr size_t kCompressionFieldsSize = 5;
constexpr size_t kVolumeStep = 8;  // where the walk looks for a volume the image did not lead to

bool HasVolumeSignature(std::span<const uint8_t> B, size_t At) {
  return B.size() >= fv::kFvSignatureOffset + 4 && At <= B.size() - fv::kFvSignatureOffset - 4 &&
         U32(B, At + fv::kFvSignatureOffset) == fv::kFvSignature;
}

// A header that is a volume's beyond doubt: signature, a length that fits and a checksum that
// sums, so that the walk does not take a stray "_FVH" in other data for a volume.
bool IsPlausibleVolume(std::span<const uint8_t> B, size_t At) {
  if (!HasVolumeSignature(B, At) || B.size() - At < fv::kFvHeaderSize) return false;
  const uint16_t HeaderLength = U16(B, At + fv::kFvHeaderLengthOffset);
  const uint64_t Length = U64(B, At + fv::kFvLengthOffset);
  if (HeaderLength < fv::kFvHeaderSize || HeaderLength % 2 != 0 || Length < HeaderLength || Length > B.size() - At) return false;
  uint16_t Sum = 0;
  for (size_t I = 0; I < HeaderLength; I += 2) Sum = static_cast<uint16_t>(Sum + U16(B, At + I));
  return Sum == 0;
}

class Walk {
 public:
  Walk(std::vector<TreeFinding> &Findings, uint64_t &Decompressed, const Limits &L)
      : mFindings(Findings), mDecompressed(Decompressed), L(L) {}

  VolumeNode ReadVolumeNode(std::span<const uint8_t> Bytes, const std::string &Where, size_t At, unsigned Depth) {
    VolumeNode V;
    V.Where = Where;
    V.At = At;
    V.Bytes = Bytes;
    V.Info = fv::ReadVolume(Bytes);
    for (const fv::Finding &F : V.Info.Findings) mFindings.push_back({Where, At + F.Offset, F.Text});
    for (const fv::FileInfo &F : V.Info.Files) V.FileSections.push_back(OpenFile(F, Bytes, Where, At, Depth));
    return V;
  }

  // The sections of F, which lies in Bytes (at At of the buffer Where), opened.
  std::vector<SectionNode> OpenFile(const fv::FileInfo &F, std::span<const uint8_t> Bytes, const std::string &Where, size_t At,
                                    unsigned Depth) {
    const std::optional<pe::ImageUse> Outer = mUse;
    mUse = F.Type == fv::kFileTypeDriver        ? std::optional(pe::ImageUse::Driver)
           : F.Type == fv::kFileTypeApplication ? std::optional(pe::ImageUse::Application)
                                                : std::nullopt;
    std::vector<SectionNode> Sections;
    for (const fv::SectionInfo &S : F.Sections) Sections.push_back(Open(S, Bytes.subspan(S.Offset, S.Size), Where, At + S.Offset, Depth));
    mUse = Outer;
    return Sections;
  }

 private:
  void Note(SectionNode &S, const std::string &Where, size_t At, std::string Text) {
    S.Findings.push_back({Where, At, Text});
    mFindings.push_back({Where, At, std::move(Text)});
  }

  SectionNode Open(const fv::SectionInfo &Info, std::span<const uint8_t> Bytes, const std::string &Where, size_t At,
                   unsigned Depth) {
    SectionNode S;
    S.Info = Info;
    S.Bytes = Bytes;
    S.At = At;
    const bool Encapsulation = Info.Type == fv::kSectionFirmwareVolumeImage || Info.Type == fv::kSectionGuidDefined ||
                               Info.Type == fv::kSectionCompression;
    if (Info.Type == fv::kSectionPe32) CheckImage(S, Where, At + Info.HeaderSize);
    if (!Encapsulation) return S;
    if (Depth >= L.MaxDepth) {
      S.Content = SectionContent::Opaque;
      S.NotOpened = "nested deeper than " + std::to_string(L.MaxDepth) + " encapsulations";
      Note(S, Where, At, fv::SectionTypeName(Info.Type) + ": " + S.NotOpened + ", not read");
      return S;
    }
    switch (Info.Type) {
      case fv::kSectionFirmwareVolumeImage: OpenVolumeImage(S, Where, Depth); break;
      case fv::kSectionGuidDefined: OpenGuidDefined(S, Where, Depth); break;
      default: OpenCompression(S, Where, Depth); break;
    }
    return S;
  }

  // The image of a driver or application file, which the DXE core must be able to start. One
  // that is no PE image at all is the volume reader's finding already.
  void CheckImage(SectionNode &S, const std::string &Where, size_t At) {
    if (!mUse || !fv::ReadPeSummary(S.Info.Contents)) return;
    if (const std::optional<std::string> Problem = pe::StartProblem(S.Info.Contents, *mUse)) {
      Note(S, Where, At, "PE32 section: the image cannot be started: " + *Problem);
    }
  }

  void OpenVolumeImage(SectionNode &S, const std::string &Where, unsigned Depth) {
    const size_t Inside = S.At + S.Info.HeaderSize;
    if (!HasVolumeSignature(S.Info.Contents, 0)) {
      S.Content = SectionContent::Opaque;
      S.NotOpened = "it holds no firmware volume";
      Note(S, Where, Inside, "firmware volume image section: no _FVH signature, no volume in it");
      return;
    }
    S.Content = SectionContent::Volume;
    S.Volume.push_back(ReadVolumeNode(S.Info.Contents, Where, Inside, Depth + 1));
  }

  void OpenGuidDefined(SectionNode &S, const std::string &Where, unsigned Depth) {
    const size_t H = S.Info.HeaderSize;
    if (S.Bytes.size() - H < kGuidFieldsSize) {
      S.Content = SectionContent::Opaque;
      S.NotOpened = "its header is cut short";
      Note(S, Where, S.At, "GUID-defined section of " + std::to_string(S.Bytes.size()) + " bytes, too short for its header");
      return;
    }
    EFI_GUID G;
    std::memcpy(&G, S.Bytes.data() + H, sizeof(G));
    S.Guid = G;
    S.DataOffset = U16(S.Bytes, H + sizeof(EFI_GUID));
    S.GuidAttributes = U16(S.Bytes, H + sizeof(EFI_GUID) + 2);
    if (S.DataOffset < H + kGuidFieldsSize || S.DataOffset > S.Bytes.size()) {
      S.Content = SectionContent::Opaque;
      S.NotOpened = "its data offset does not fit";
      Note(S, Where, S.At, "GUID-defined section: data offset " + HexText(S.DataOffset) + " outside its " +
                               std::to_string(S.Bytes.size()) + " bytes");
      return;
    }
    const std::span<const uint8_t> Data = S.Bytes.subspan(S.DataOffset);
    if ((S.GuidAttributes & kGuidedSectionProcessingRequired) == 0) {
      // The data is the section stream itself; the definition only guards it (a checksum, a
      // signature), and needs not be understood to read it.
      ReadStream(S, Data, Where, S.At + S.DataOffset, Depth);
      return;
    }
    if (std::memcmp(&G, &kLzmaSectionGuid, sizeof(G)) != 0) {
      S.Content = SectionContent::Opaque;
      S.NotOpened = "its processing (GUID " + fv::GuidText(G) + ") is not one mkffs knows";
      return;
    }
    DecodeLzma(S, Data, Where, Depth);
  }

  void DecodeLzma(SectionNode &S, std::span<const uint8_t> Data, const std::string &Where, unsigned Depth) {
    const size_t DataAt = S.At + S.DataOffset;
    const uint64_t Left = L.MaxTotalOutput - std::min(L.MaxTotalOutput, mDecompressed);
    const bool TotalBinds = Left < L.MaxSectionOutput;
    LzmaDecoded D = DecodeLzmaAlone(Data, std::min(L.MaxSectionOutput, Left));
    S.Lzma = D.Header;
    if (!D.Bytes) {
      S.Content = SectionContent::Opaque;
      S.NotOpened = "its LZMA data does not decode";
      std::string Text = "LZMA section: " + D.Problem;
      if (D.Problem.find("limit") != std::string::npos) {
        Text += TotalBinds ? "; mkffs decompresses at most " + LimitText(L.MaxTotalOutput) + " of an image in all"
                           : "; mkffs decompresses at most " + LimitText(L.MaxSectionOutput) + " of one section";
      }
      Note(S, Where, DataAt, Text);
      return;
    }
    if (S.Lzma->UncompressedSize == kLzmaSizeUnknown) {
      Note(S, Where, DataAt, "LZMA section: the header gives no uncompressed size, which a firmware decoder needs");
    }
    S.LzmaTrailingBytes = D.TrailingBytes;
    mDecompressed += D.Bytes->size();
    S.Decoded = std::make_shared<const std::vector<uint8_t>>(std::move(*D.Bytes));
    ReadStream(S, *S.Decoded, DecodedBufferName(Where, S.At), 0, Depth);
  }

  void OpenCompression(SectionNode &S, const std::string &Where, unsigned Depth) {
    const size_t H = S.Info.HeaderSize;
    if (S.Bytes.size() - H < kCompressionFieldsSize) {
      S.Content = SectionContent::Opaque;
      S.NotOpened = "its header is cut short";
      Note(S, Where, S.At, "compression section of " + std::to_string(S.Bytes.size()) + " bytes, too short for its header");
      return;
    }
    S.UncompressedLength = U32(S.Bytes, H);
    S.CompressionType = S.Bytes[H + 4];
    const std::span<const uint8_t> Data = S.Bytes.subspan(H + kCompressionFieldsSize);
    if (*S.CompressionType == kNotCompressed) {
      if (*S.UncompressedLength != Data.size()) {
        Note(S, Where, S.At, "compression section: uncompressed length " + HexText(*S.UncompressedLength) + ", but it holds " +
                                 HexText(Data.size()) + " bytes");
      }
      ReadStream(S, Data, Where, S.At + H + kCompressionFieldsSize, Depth);
      return;
    }
    S.Content = SectionContent::Opaque;
    if (*S.CompressionType == kStandardCompression) {
      S.NotOpened = "mkffs cannot decompress the standard (EFI) compression";
    } else {
      S.NotOpened = "its compression type " + HexText(*S.CompressionType) + " is not defined";
      Note(S, Where, S.At, "compression section: compression type " + HexText(*S.CompressionType) + " is not defined");
    }
  }

  void ReadStream(SectionNode &S, std::span<const uint8_t> Stream, const std::string &StreamWhere, size_t StreamAt,
                  unsigned Depth) {
    S.Content = SectionContent::Sections;
    S.Stream = Stream;
    S.StreamWhere = StreamWhere;
    S.StreamAt = StreamAt;
    std::vector<fv::Finding> Findings;
    const std::vector<fv::SectionInfo> Sections = fv::ReadSectionStream(Stream, 0, Findings);
    for (const fv::Finding &F : Findings) Note(S, StreamWhere, StreamAt + F.Offset, F.Text);
    for (const fv::SectionInfo &C : Sections) {
      S.Children.push_back(Open(C, Stream.subspan(C.Offset, C.Size), StreamWhere, StreamAt + C.Offset, Depth + 1));
    }
  }

  std::vector<TreeFinding> &mFindings;
  uint64_t &mDecompressed;
  const Limits &L;
  std::optional<pe::ImageUse> mUse;  // what the file being opened runs its image as
};

void CollectVolumes(const VolumeNode &V, std::vector<const VolumeNode *> &Out);

void CollectInSection(const SectionNode &S, std::vector<const VolumeNode *> &Out) {
  for (const VolumeNode &V : S.Volume) CollectVolumes(V, Out);
  for (const SectionNode &C : S.Children) CollectInSection(C, Out);
}

void CollectVolumes(const VolumeNode &V, std::vector<const VolumeNode *> &Out) {
  Out.push_back(&V);
  for (const std::vector<SectionNode> &File : V.FileSections) {
    for (const SectionNode &S : File) CollectInSection(S, Out);
  }
}

}  // namespace

std::string LimitText(uint64_t Bytes) {
  return std::to_string(Bytes >> 20) + " MiB (" + std::to_string(Bytes) + " bytes)";
}

bool SectionNode::IsLzma() const {
  return Info.Type == fv::kSectionGuidDefined && Guid && std::memcmp(&*Guid, &kLzmaSectionGuid, sizeof(EFI_GUID)) == 0 &&
         (GuidAttributes & kGuidedSectionProcessingRequired) != 0;
}

std::string DecodedBufferName(const std::string &Where, size_t SectionAt) {
  std::string Name = "LZMA section at " + HexText(SectionAt);
  if (!Where.empty()) Name += " in " + Where;
  return Name;
}

ImageTree ReadImage(std::vector<uint8_t> Input, const Limits &L) {
  ImageTree T;
  T.Bytes = std::make_shared<const std::vector<uint8_t>>(std::move(Input));
  const std::span<const uint8_t> B = *T.Bytes;
  Walk W(T.Findings, T.Decompressed, L);
  auto AddRegion = [&](size_t From, size_t To) {
    if (From >= To) return;
    const std::span<const uint8_t> R = B.subspan(From, To - From);
    T.Regions.push_back({From, To - From, std::all_of(R.begin(), R.end(), [](uint8_t X) { return X == 0xFF; })});
  };
  size_t P = 0;
  while (P < B.size()) {
    // A volume right where the previous one ended is read even when damaged, so that its faults
    // are reported; anywhere else only a sound header counts.
    if (!HasVolumeSignature(B, P) || B.size() - P < fv::kFvBlockMapOffset) {
      size_t Q = P + kVolumeStep;
      while (Q < B.size() && !IsPlausibleVolume(B, Q)) Q += kVolumeStep;
      Q = std::min(Q, B.size());
      AddRegion(P, Q);
      P = Q;
      continue;
    }
    const uint64_t Length = U64(B, P + fv::kFvLengthOffset);
    size_t End = P + static_cast<size_t>(Length);
    if (Length < fv::kFvBlockMapOffset || Length > B.size() - P) {
      // Where the volume ends is unknown: it is taken to reach the next sound volume header.
      End = P + kVolumeStep;
      while (End < B.size() && !IsPlausibleVolume(B, End)) End += kVolumeStep;
      End = std::min(End, B.size());
    }
    T.Volumes.push_back(W.ReadVolumeNode(B.subspan(P, End - P), "", P, 0));
    P = End;
  }
  return T;
}

LoneFile ReadLoneFile(std::vector<uint8_t> Input, bool ErasePolarity, const Limits &L) {
  LoneFile F;
  F.Bytes = std::make_shared<const std::vector<uint8_t>>(std::move(Input));
  F.Read = fv::ReadFfsFile(*F.Bytes, ErasePolarity);
  for (const fv::Finding &Each : F.Read.Findings) F.Findings.push_back({"", Each.Offset, Each.Text});
  if (F.Read.File.Size != 0) F.Sections = Walk(F.Findings, F.Decompressed, L).OpenFile(F.Read.File, *F.Bytes, "", 0, 0);
  return F;
}

std::vector<const VolumeNode *> AllVolumes(const ImageTree &T) {
  std::vector<const VolumeNode *> Out;
  for (const VolumeNode &V : T.Volumes) CollectVolumes(V, Out);
  return Out;
}

}  // namespace flash_image
