// libFuzzer target: the firmware volume reader and the flash image tree over any bytes. The
// first byte chooses the input: raw bytes as a volume, a lone FFS file and an image, or a
// sound volume with the rest of the input as (offset, value) patches, which reaches the walks
// far more often than raw bytes do: the driver volume (files, sections, the dependency
// expression) or a platform image (nested sections, the LZMA section and the volume inside
// it). Beyond not reading outside the bytes (the address sanitizer watches an exactly sized
// block), the readers must keep what they hand out inside the bytes or the data a section
// decompressed to, a well-formed dependency expression must decode to text that compiles back
// to the same code, and no allocation may follow a header's claim: an LZMA section that claims
// more than it holds is a finding, the output growing only as the stream produces it. An
// insertion into the image must be refused or read back with the file in it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/firmware_volume/dependency_expression.h"
#include "host/firmware_volume/ffs_format.h"
#include "host/firmware_volume/volume_reader.h"
#include "host/firmware_volume/volume_text.h"
#include "host/flash_image/image_edit.h"
#include "host/flash_image/image_json.h"
#include "host/flash_image/image_text.h"
#include "host/flash_image/image_tree.h"
#include "tests/support/firmware_volume_samples.h"
#include "tests/support/flash_image_samples.h"

#include <sanitizer/allocator_interface.h>

namespace fv = firmware_volume;

namespace {

const uint8_t *gBase;
size_t gSize;

void Require(bool Holds) {
  if (!Holds) std::abort();
}
void RequireInside(std::span<const uint8_t> Part) {
  Require(Part.empty() || (Part.data() >= gBase && Part.size() <= gSize && Part.data() - gBase <= static_cast<std::ptrdiff_t>(gSize - Part.size())));
}

void CheckDepex(const fv::SectionInfo &S) {
  if (!S.Depex || !S.Depex->WellFormed()) return;
  Require(S.Depex->TextOmitted == S.Depex->Text.empty());
  const uint8_t First = S.Depex->Code.front().Opcode;
  if (First == fv::kDepexBefore || First == fv::kDepexAfter || First == fv::kDepexSor || S.Depex->TextOmitted) return;
  std::vector<uint8_t> Again;
  try {
    Again = fv::CompileDepex(S.Depex->Text);
  } catch (const fv::DepexSyntaxError &E) {
    // Code may nest deeper than a text may: the only refusal a decoded text can meet.
    Require(std::string(E.what()).find("parentheses nested more than") != std::string::npos);
    return;
  }
  Require(Again.size() <= S.Contents.size() && std::memcmp(Again.data(), S.Contents.data(), Again.size()) == 0);
}

void CheckFile(const fv::FileInfo &F) {
  RequireInside(F.Data);
  for (const fv::SectionInfo &S : F.Sections) {
    RequireInside(S.Contents);
    Require(S.Offset >= F.Offset && S.Offset + S.Size <= F.Offset + F.Size);
    CheckDepex(S);
  }
}

void CheckFindings(const std::vector<fv::Finding> &Findings) {
  for (const fv::Finding &F : Findings) Require(F.Offset <= gSize && !F.Text.empty());
}

// The largest single allocation while Watching: no input here legitimately makes one near the
// cap (a 4 KiB input decompresses to a few tens of MiB at the very most), while a header's claim
// may reach the 256 MiB a section is allowed.
constexpr size_t kLargestAllocation = 64u << 20;
bool gWatching = false;
size_t gLargest = 0;
void OnMalloc(const volatile void *, size_t Size) {
  if (gWatching && Size > gLargest) gLargest = Size;
}
void OnFree(const volatile void *) {}

void CheckInside(std::span<const uint8_t> Part, std::span<const uint8_t> Buffer) {
  Require(Part.empty() || (Part.data() >= Buffer.data() && Part.size() <= Buffer.size() &&
                           Part.data() - Buffer.data() <= static_cast<std::ptrdiff_t>(Buffer.size() - Part.size())));
}

void CheckVolumeNode(const flash_image::VolumeNode &V, std::span<const uint8_t> Buffer);

void CheckSectionNode(const flash_image::SectionNode &S, std::span<const uint8_t> Buffer) {
  CheckInside(S.Bytes, Buffer);
  const std::span<const uint8_t> Inner = S.Decoded ? std::span<const uint8_t>(*S.Decoded) : S.Bytes;
  if (S.Decoded) Require(S.Lzma && S.Lzma->UncompressedSize >= S.Decoded->size());
  CheckInside(S.Stream, Inner);
  for (const flash_image::SectionNode &C : S.Children) CheckSectionNode(C, S.Decoded ? Inner : Buffer);
  for (const flash_image::VolumeNode &V : S.Volume) CheckVolumeNode(V, Buffer);
}

void CheckVolumeNode(const flash_image::VolumeNode &V, std::span<const uint8_t> Buffer) {
  CheckInside(V.Bytes, Buffer);
  Require(V.FileSections.size() == V.Info.Files.size());
  for (const std::vector<flash_image::SectionNode> &File : V.FileSections) {
    for (const flash_image::SectionNode &S : File) CheckSectionNode(S, Buffer);
  }
}

void ReadTree(const uint8_t *Bytes, size_t Size, bool Edit) {
  const flash_image::Limits Limits;
  gLargest = 0;
  gWatching = true;
  const flash_image::ImageTree T = flash_image::ReadImage(std::vector<uint8_t>(Bytes, Bytes + Size), Limits);
  gWatching = false;
  Require(gLargest <= kLargestAllocation);
  Require(T.Decompressed <= Limits.MaxTotalOutput);
  for (const flash_image::VolumeNode &V : T.Volumes) CheckVolumeNode(V, *T.Bytes);
  for (const flash_image::TreeFinding &F : T.Findings) Require(!F.Text.empty() && (!F.Where.empty() || F.Offset <= Size));
  flash_image::DescribeImage(T);
  flash_image::ImageJson(T).dump();
  if (!Edit) return;
  static const std::vector<uint8_t> File = fv::testing::SampleDriverFile("TRUE", flash_image::testing::kNewDriverGuid);
  try {
    const flash_image::EditResult R = flash_image::InsertFiles(T, {File}, std::nullopt, Limits);
    const flash_image::ImageTree After = flash_image::ReadImage(R.Image, Limits);
    bool Found = false;
    for (const flash_image::VolumeNode *V : flash_image::AllVolumes(After)) Found = Found || V->Info.FindFile(flash_image::testing::kNewDriverGuid);
    Require(Found && R.Image.size() == Size);
  } catch (const flash_image::EditRefused &) {
  }
}

void Read(const uint8_t *Bytes, size_t Size) {
  gBase = Bytes;
  gSize = Size;
  const std::span<const uint8_t> All(Bytes, Size);
  const fv::VolumeInfo V = fv::ReadVolume(All);
  CheckFindings(V.Findings);
  for (const fv::FileInfo &F : V.Files) CheckFile(F);
  fv::DescribeVolume(V);
  for (const bool Polarity : {false, true}) {
    const fv::FileRead F = fv::ReadFfsFile(All, Polarity);
    CheckFindings(F.Findings);
    if (F.File.Size != 0) CheckFile(F.File);
    fv::DescribeFile(F);
  }
}

// The platform image at its smallest: the top volume of one 4 KiB block and a DXE volume of
// 2 KiB in 512-byte blocks, which still holds the driver file and room for the one inserted.
// Every layer of the full-sized sample is there, so the patches reach the same structures (more
// often than in a larger image, whose bytes are mostly erased), and each input is cheaper to
// decompress, read, insert into and read back.
flash_image::testing::ImageLayout SmallImage(bool Compressed) {
  flash_image::testing::ImageLayout L;
  L.DxeBlock = 0x200;
  L.DxeLength = 0x800;
  L.TopLength = 0;
  if (!Compressed) L.GuidAttributes = 0;
  return L;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  if ((Data[0] & 1) == 0) {
    Read(Data + 1, Size - 1);
    ReadTree(Data + 1, Size - 1, false);
    return 0;
  }
  static const std::vector<uint8_t> Sound =
      fv::testing::SampleVolume("gEfiVariableWriteArchProtocolGuid AND NOT (gBootManagerCallbackProtocolGuid OR FALSE)");
  // The platform image with its DXE volume compressed, and with it plain (a GUID-defined section
  // whose data needs no processing), which the patches reach inside.
  static const std::vector<uint8_t> Compressed = flash_image::testing::FlashImage(SmallImage(true));
  static const std::vector<uint8_t> Plain = flash_image::testing::FlashImage(SmallImage(false));
  const bool IsImage = (Data[0] & 2) != 0;
  std::vector<uint8_t> Patched = !IsImage ? Sound : (Data[0] & 4) != 0 ? Plain : Compressed;
  for (size_t At = 1; At + 3 <= Size; At += 3) {
    const size_t Offset = (Data[At] | (Data[At + 1] << 8)) % Patched.size();
    Patched[Offset] = Data[At + 2];
  }
  // A cut given by the first byte's other bits, from an exactly sized block.
  const size_t Length = Patched.size() - (Data[0] >> 3) * 16 % Patched.size();
  std::unique_ptr<uint8_t[]> Block(new uint8_t[Length]);
  std::memcpy(Block.get(), Patched.data(), Length);
  if (IsImage) {
    ReadTree(Block.get(), Length, true);
  } else {
    Read(Block.get(), Length);
  }
  return 0;
}
