// libFuzzer target: the firmware volume reader over any bytes. The first byte chooses the
// input: raw bytes as a volume and as a lone FFS file, or a sound driver volume with the rest
// of the input as (offset, value) patches, which reaches the file and section walks and the
// dependency expression far more often than raw bytes do. Beyond not reading outside the
// bytes (the address sanitizer watches an exactly sized block), the reader must keep what it
// hands out inside them, and a well-formed dependency expression must decode to text that
// compiles back to the same code.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/firmware_volume/dependency_expression.h"
#include "host/firmware_volume/ffs_format.h"
#include "host/firmware_volume/volume_reader.h"
#include "host/firmware_volume/volume_text.h"
#include "tests/support/firmware_volume_samples.h"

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
  const uint8_t First = S.Depex->Code.front().Opcode;
  if (First == fv::kDepexBefore || First == fv::kDepexAfter || First == fv::kDepexSor) return;
  const std::vector<uint8_t> Again = fv::CompileDepex(S.Depex->Text);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  if ((Data[0] & 1) == 0) {
    Read(Data + 1, Size - 1);
    return 0;
  }
  static const std::vector<uint8_t> Sound =
      fv::testing::SampleVolume("gEfiVariableWriteArchProtocolGuid AND NOT (gBootManagerCallbackProtocolGuid OR FALSE)");
  std::vector<uint8_t> Patched = Sound;
  for (size_t At = 1; At + 3 <= Size; At += 3) {
    const size_t Offset = (Data[At] | (Data[At + 1] << 8)) % Patched.size();
    Patched[Offset] = Data[At + 2];
  }
  // A cut given by the first byte's other bits, from an exactly sized block.
  const size_t Length = Patched.size() - (Data[0] >> 1) * 16 % Patched.size();
  std::unique_ptr<uint8_t[]> Block(new uint8_t[Length]);
  std::memcpy(Block.get(), Patched.data(), Length);
  Read(Block.get(), Length);
  return 0;
}
