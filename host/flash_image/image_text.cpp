#include "host/flash_image/image_text.h"

#include <cstring>
#include <sstream>

#include "host/firmware_volume/ffs_format.h"
#include "host/firmware_volume/volume_text.h"
#include "host/json/hex_text.h"

namespace flash_image {
namespace {

using jsonvalues::HexText;

std::string Bytes(uint64_t N) { return std::to_string(N) + (N == 1 ? " byte" : " bytes"); }

void VolumeBody(std::ostringstream &Out, const VolumeNode &V, std::optional<size_t> At, const std::string &Indent);

std::string GuidedText(const SectionNode &S) {
  std::string Text = fv::GuidText(*S.Guid);
  if (std::memcmp(&*S.Guid, &kLzmaSectionGuid, sizeof(EFI_GUID)) == 0) Text += " (LZMA)";
  Text += (S.GuidAttributes & kGuidedSectionProcessingRequired) != 0 ? ", processing required" : ", processing not required";
  if ((S.GuidAttributes & kGuidedSectionAuthStatusValid) != 0) Text += ", authentication status valid";
  return Text + ", data at +" + HexText(S.DataOffset);
}

void SectionNodeText(std::ostringstream &Out, const SectionNode &S, size_t Base, const std::string &Indent) {
  Out << fv::SectionText(S.Info, Base, Indent);
  const std::string Inner = Indent + "  ";
  if (S.Guid) Out << Inner << "definition       " << GuidedText(S) << "\n";
  if (S.CompressionType) {
    Out << Inner << "compression      "
        << (*S.CompressionType == kNotCompressed        ? std::string("none")
            : *S.CompressionType == kStandardCompression ? std::string("standard (EFI) compression")
                                                         : "type " + HexText(*S.CompressionType))
        << ", " << Bytes(*S.UncompressedLength) << " uncompressed\n";
  }
  if (S.Lzma) {
    const LzmaHeader &H = *S.Lzma;
    Out << Inner << "LZMA             lc " << H.LiteralContextBits() << ", lp " << H.LiteralPositionBits() << ", pb "
        << H.PositionBits() << ", dictionary " << Bytes(H.DictionarySize) << "; " << Bytes(S.Bytes.size() - S.DataOffset);
    if (H.UncompressedSize == kLzmaSizeUnknown) {
      Out << ", uncompressed size not given";
    } else {
      Out << " decompress to " << Bytes(H.UncompressedSize) << " (" << HexText(H.UncompressedSize) << ")";
    }
    if (S.LzmaTrailingBytes != 0) Out << ", " << Bytes(S.LzmaTrailingBytes) << " after the stream";
    Out << "\n";
  }
  switch (S.Content) {
    case SectionContent::Leaf: break;
    case SectionContent::Opaque: Out << Inner << "not opened: " << S.NotOpened << "\n"; break;
    case SectionContent::Volume: VolumeBody(Out, S.Volume.front(), S.Volume.front().At, Inner); break;
    case SectionContent::Sections:
      if (S.Decoded) Out << Inner << "decompressed, " << Bytes(S.Decoded->size()) << ", offsets from its start:\n";
      for (const SectionNode &C : S.Children) SectionNodeText(Out, C, S.StreamAt, Inner);
      break;
  }
}

void VolumeBody(std::ostringstream &Out, const VolumeNode &V, std::optional<size_t> At, const std::string &Indent) {
  Out << fv::VolumeHeaderText(V.Info, At, Indent);
  for (size_t I = 0; I < V.Info.Files.size(); ++I) {
    Out << fv::FileHeaderText(V.Info.Files[I], V.At, Indent);
    for (const SectionNode &S : V.FileSections[I]) SectionNodeText(Out, S, V.At, Indent + "  ");
  }
  Out << fv::ErasedText(V.Info, V.At, Indent);
}

}  // namespace

std::string DescribeTreeFindings(const std::vector<TreeFinding> &Findings) {
  std::ostringstream Out;
  for (const TreeFinding &F : Findings) {
    Out << "finding at " << HexText(F.Offset) << (F.Where.empty() ? "" : " in " + F.Where) << ": " << F.Text << "\n";
  }
  Out << (Findings.empty() ? "no findings" : std::to_string(Findings.size()) + (Findings.size() == 1 ? " finding" : " findings"))
      << "\n";
  return Out.str();
}

std::string DescribeImage(const ImageTree &T) {
  std::ostringstream Out;
  const size_t Size = T.Bytes->size();
  const bool OneVolume = T.Volumes.size() == 1 && T.Regions.empty() && T.Volumes.front().Info.IsVolume;
  if (OneVolume) {
    VolumeBody(Out, T.Volumes.front(), std::nullopt, "");
  } else {
    Out << "flash image, " << Bytes(Size) << " (" << HexText(Size) << "), " << T.Volumes.size()
        << (T.Volumes.size() == 1 ? " firmware volume\n" : " firmware volumes\n");
    // Volumes and the regions between them, in the order they lie.
    size_t R = 0;
    auto RegionsBefore = [&](size_t Offset) {
      for (; R < T.Regions.size() && T.Regions[R].At < Offset; ++R) {
        const Region &G = T.Regions[R];
        Out << "bytes " << HexText(G.At) << " to " << HexText(G.At + G.Size) << ": no firmware volume"
            << (G.Erased ? " (erased)" : "") << "\n";
      }
    };
    for (const VolumeNode &V : T.Volumes) {
      RegionsBefore(V.At);
      VolumeBody(Out, V, V.At, "");
    }
    RegionsBefore(Size);
  }
  Out << DescribeTreeFindings(T.Findings);
  return Out.str();
}

std::string DescribeLoneFile(const LoneFile &F) {
  std::ostringstream Out;
  if (F.Read.File.Size != 0) {
    Out << fv::FileHeaderText(F.Read.File, 0, "");
    for (const SectionNode &S : F.Sections) SectionNodeText(Out, S, 0, "  ");
  }
  Out << DescribeTreeFindings(F.Findings);
  return Out.str();
}

}  // namespace flash_image
