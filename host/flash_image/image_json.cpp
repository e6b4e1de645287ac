#include "host/flash_image/image_json.h"

#include <cstring>
#include <utility>

#include "host/firmware_volume/ffs_format.h"
#include "host/firmware_volume/volume_text.h"

namespace flash_image {
namespace {

using nlohmann::json;

json VolumeJson(const VolumeNode &V);

json SectionJson(const SectionNode &S, size_t Base) {
  json J = {{"offset", Base + S.Info.Offset}, {"type", S.Info.Type}, {"type_name", fv::SectionTypeName(S.Info.Type)},
            {"size", S.Info.Size}};
  if (S.Info.Type == fv::kSectionUserInterface && S.Info.Text) J["user_interface"] = fv::Utf8Text(*S.Info.Text);
  if (S.Info.Type == fv::kSectionVersion && S.Info.Text) J["version"] = fv::Utf8Text(*S.Info.Text);
  if (S.Info.BuildNumber) J["build_number"] = *S.Info.BuildNumber;
  if (S.Info.Depex) {
    json Code = json::array();
    for (const fv::DepexInstruction &I : S.Info.Depex->Code) Code.push_back(fv::DepexInstructionText(I));
    json Depex = {{"expression", S.Info.Depex->Text}, {"problems", S.Info.Depex->Problems}};
    Depex["instructions"] = std::move(Code);
    J["depex"] = std::move(Depex);
  }
  if (S.Guid) {
    J["guid_defined"] = {{"guid", fv::GuidText(*S.Guid)},
                         {"lzma", std::memcmp(&*S.Guid, &kLzmaSectionGuid, sizeof(EFI_GUID)) == 0},
                         {"processing_required", (S.GuidAttributes & kGuidedSectionProcessingRequired) != 0},
                         {"auth_status_valid", (S.GuidAttributes & kGuidedSectionAuthStatusValid) != 0},
                         {"data_offset", S.DataOffset}};
  }
  if (S.CompressionType) J["compression"] = {{"type", *S.CompressionType}, {"uncompressed_length", *S.UncompressedLength}};
  if (S.Lzma) {
    J["lzma"] = {{"lc", S.Lzma->LiteralContextBits()},
                 {"lp", S.Lzma->LiteralPositionBits()},
                 {"pb", S.Lzma->PositionBits()},
                 {"dictionary", S.Lzma->DictionarySize},
                 {"compressed_size", S.Bytes.size() - S.DataOffset},
                 {"uncompressed_size", S.Lzma->UncompressedSize == kLzmaSizeUnknown ? json(nullptr) : json(S.Lzma->UncompressedSize)},
                 {"trailing_bytes", S.LzmaTrailingBytes}};
  }
  if (S.Decoded) J["decompressed_size"] = S.Decoded->size();
  switch (S.Content) {
    case SectionContent::Leaf: break;
    case SectionContent::Opaque: J["not_opened"] = S.NotOpened; break;
    case SectionContent::Volume: J["volume"] = VolumeJson(S.Volume.front()); break;
    case SectionContent::Sections: {
      json Children = json::array();
      for (const SectionNode &C : S.Children) Children.push_back(SectionJson(C, S.StreamAt));
      J["sections"] = std::move(Children);
      break;
    }
  }
  return J;
}

// Children are moved in, never copied: a tree's JSON is built in time linear in its size.
json FileJson(const fv::FileInfo &F, const std::vector<SectionNode> &Sections, size_t Base) {
  json S = json::array();
  for (const SectionNode &Section : Sections) S.push_back(SectionJson(Section, Base));
  json J = {{"offset", Base + F.Offset},
          {"name", fv::GuidText(F.Name)},
          {"type", F.Type},
          {"type_name", fv::FileTypeName(F.Type)},
          {"attributes", F.Attributes},
          {"size", F.Size},
          {"data_alignment", F.DataAlignment},
          {"header_checksum", {{"value", F.HeaderChecksum}, {"correct", F.HeaderChecksumOk}}},
          {"data_checksum",
           {{"value", F.DataChecksum}, {"correct", F.DataChecksumOk}, {"checksummed", (F.Attributes & fv::kFfsAttribChecksum) != 0}}},
          {"state", {{"stored", F.StoredState}, {"bits", F.State}, {"complete", F.State == fv::kFileStateComplete}}}};
  J["sections"] = std::move(S);
  return J;
}

json VolumeJson(const VolumeNode &V) {
  const fv::VolumeInfo &I = V.Info;
  json J = {{"offset", V.At}, {"length", I.FvLength}, {"is_volume", I.IsVolume}};
  if (!I.IsVolume) return J;
  const bool Ffs3 = std::memcmp(&I.FileSystem, &fv::kFfs3FileSystemGuid, sizeof(EFI_GUID)) == 0;
  J["file_system"] = fv::GuidText(I.FileSystem);
  J["ffs"] = I.KnownFileSystem ? json(Ffs3 ? "FFS3" : "FFS2") : json(nullptr);
  J["name"] = I.Name ? json(fv::GuidText(*I.Name)) : json(nullptr);
  J["attributes"] = I.Attributes;
  J["erase_polarity"] = I.ErasePolarity ? 1 : 0;
  J["alignment"] = I.Alignment;
  J["header_length"] = I.HeaderLength;
  J["revision"] = I.Revision;
  J["header_checksum"] = {{"value", I.Checksum}, {"correct", I.ChecksumOk}};
  json Blocks = json::array();
  for (const auto &[Count, Length] : I.BlockMap) Blocks.push_back({{"blocks", Count}, {"length", Length}});
  J["block_map"] = std::move(Blocks);
  J["free_space"] = {{"offset", V.At + I.FreeSpace}, {"size", I.FvLength > I.FreeSpace ? I.FvLength - I.FreeSpace : 0}};
  json Files = json::array();
  for (size_t K = 0; K < I.Files.size(); ++K) Files.push_back(FileJson(I.Files[K], V.FileSections[K], V.At));
  J["files"] = std::move(Files);
  return J;
}

json FindingsJson(const std::vector<TreeFinding> &Findings) {
  json Out = json::array();
  for (const TreeFinding &F : Findings) Out.push_back({{"where", F.Where}, {"offset", F.Offset}, {"text", F.Text}});
  return Out;
}

}  // namespace

json ImageJson(const ImageTree &T) {
  json Volumes = json::array();
  for (const VolumeNode &V : T.Volumes) Volumes.push_back(VolumeJson(V));
  json Regions = json::array();
  for (const Region &R : T.Regions) Regions.push_back({{"offset", R.At}, {"size", R.Size}, {"erased", R.Erased}});
  json J = {{"kind", "image"}, {"size", T.Bytes->size()}, {"decompressed", T.Decompressed}};
  J["volumes"] = std::move(Volumes);
  J["regions"] = std::move(Regions);
  J["findings"] = FindingsJson(T.Findings);
  return J;
}

json LoneFileJson(const LoneFile &F, bool ErasePolarity) {
  json J = {{"kind", "ffs"}, {"erase_polarity", ErasePolarity ? 1 : 0}, {"size", F.Bytes->size()}, {"decompressed", F.Decompressed}};
  J["file"] = F.Read.File.Size != 0 ? FileJson(F.Read.File, F.Sections, 0) : json(nullptr);
  J["findings"] = FindingsJson(F.Findings);
  return J;
}

}  // namespace flash_image
