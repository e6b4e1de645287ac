// Small flash images for the tests of host/flash_image and mkffs, laid out as a platform's
// image is: a top volume whose one file is a firmware volume image file holding an LZMA
// GUID-defined section, which decompresses to a raw alignment section and a firmware volume
// image section with the DXE volume in it. Each layer can be changed to show a fault.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "host/firmware_volume/ffs_format.h"
#include "host/firmware_volume/volume_writer.h"
#include "host/flash_image/lzma_alone.h"
#include "tests/support/firmware_volume_samples.h"

namespace flash_image::testing {

namespace fv = firmware_volume;

constexpr EFI_GUID kTopVolumeGuid = {0x3C1A9E55, 0x0F6D, 0x4B21, {0x8E, 0x47, 0x92, 0x1D, 0x6A, 0x03, 0xB5, 0x7C}};
constexpr EFI_GUID kDxeVolumeGuid = {0x7E02B6C4, 0x5A18, 0x4D39, {0xB1, 0x6F, 0x3D, 0xC8, 0x20, 0x94, 0xE7, 0x5A}};
constexpr EFI_GUID kImageFileGuid = {0x4B7F0A13, 0xC26E, 0x4F88, {0x9D, 0x21, 0x5E, 0xA0, 0x77, 0x3C, 0x18, 0xD6}};
constexpr EFI_GUID kOtherDriverGuid = {0x61D3A0F7, 0x2E95, 0x4C0B, {0xA4, 0x58, 0x0B, 0x7E, 0xC1, 0x26, 0x93, 0xDF}};
constexpr EFI_GUID kUnknownProcessingGuid = {0xD0A5C3E1, 0x7B44, 0x4E26, {0x8F, 0x90, 0x61, 0x2C, 0xB7, 0x0E, 0x5D, 0x38}};
constexpr EFI_GUID kNewDriverGuid = {0x2A64E8B1, 0x9C07, 0x4D5F, {0xB3, 0x1E, 0x84, 0x6F, 0x0A, 0xD2, 0x57, 0xC9}};
// The LZMA settings of the firmware package's image: lc 3, lp 0, pb 2, a 16 MiB dictionary.
constexpr LzmaHeader kPlatformLzma = {0x5D, 1u << 24, 0};

struct ImageLayout {
  std::vector<std::vector<uint8_t>> DxeFiles = {fv::testing::SampleDriverFile("TRUE", kOtherDriverGuid)};
  uint32_t DxeBlock = 0x1000;
  size_t DxeLength = 0x4000;  // the DXE volume's length: its room for more files
  EFI_GUID Definition = kLzmaSectionGuid;
  uint16_t GuidAttributes = 0x01;  // processing required
  bool ImageFileChecksummed = false;
  size_t TopLength = 0x4000;      // the top volume's length (0: whole blocks), its room for the compressed file
  std::vector<uint8_t> Prefix;    // bytes before the top volume (a descriptor region, say)
  std::vector<std::vector<uint8_t>> TopFilesAfter;  // files after the compressed one
};

inline void Put(std::vector<uint8_t> &B, size_t At, uint64_t V, size_t N) {
  for (size_t I = 0; I < N; ++I) B.at(At + I) = static_cast<uint8_t>(V >> (8 * I));
}

// A volume holding Files, of Length bytes when they leave room for it (else of whole blocks),
// and at least 16-byte aligned, as DXE volumes are.
inline std::vector<uint8_t> VolumeOfLength(const EFI_GUID &Name, const std::vector<std::vector<uint8_t>> &Files, size_t Length,
                                           uint32_t Block = 0x1000) {
  fv::VolumeSettings S;
  S.Name = Name;
  S.BlockLength = Block;
  std::vector<uint8_t> V = fv::BuildVolume(S, Files);
  V.resize(std::max(V.size(), Length), 0xFF);
  uint32_t Attributes = static_cast<uint32_t>(V[fv::kFvAttributesOffset] | V[fv::kFvAttributesOffset + 1] << 8 |
                                              V[fv::kFvAttributesOffset + 2] << 16) |
                        static_cast<uint32_t>(V[fv::kFvAttributesOffset + 3]) << 24;
  if (((Attributes & fv::kFvbAlignmentMask) >> fv::kFvbAlignmentShift) < 4) {
    Attributes = (Attributes & ~fv::kFvbAlignmentMask) | (4u << fv::kFvbAlignmentShift);
  }
  fv::VolumeHeaderFields H;
  H.FvLength = V.size();
  H.Attributes = Attributes;
  H.ExtHeaderOffset = fv::kFvHeaderSize;
  H.BlockLength = Block;
  fv::WriteVolumeHeader(V, H);
  return V;
}

// The section stream an LZMA section of the image holds: a raw section that puts the volume's
// header on a 16-byte boundary, then the firmware volume image section.
inline std::vector<uint8_t> DxeStream(const ImageLayout &L) {
  std::vector<uint8_t> Stream;
  fv::AppendSection(Stream, fv::kSectionRaw, std::vector<uint8_t>(8, 0));
  fv::AppendSection(Stream, fv::kSectionFirmwareVolumeImage, VolumeOfLength(kDxeVolumeGuid, L.DxeFiles, L.DxeLength, L.DxeBlock));
  return Stream;
}

// A GUID-defined section around Data.
inline std::vector<uint8_t> GuidDefinedSection(const EFI_GUID &Definition, uint16_t Attributes, const std::vector<uint8_t> &Data) {
  std::vector<uint8_t> Fields(20, 0);
  std::memcpy(Fields.data(), &Definition, sizeof(EFI_GUID));
  Put(Fields, 16, fv::kSectionHeaderSize + 20, 2);
  Put(Fields, 18, Attributes, 2);
  Fields.insert(Fields.end(), Data.begin(), Data.end());
  std::vector<uint8_t> Out;
  fv::AppendSection(Out, fv::kSectionGuidDefined, Fields);
  return Out;
}

inline std::vector<uint8_t> FlashImage(const ImageLayout &L = {}) {
  const std::vector<uint8_t> Stream = DxeStream(L);
  const bool Encoded = (L.GuidAttributes & 0x01) != 0 && std::memcmp(&L.Definition, &kLzmaSectionGuid, sizeof(EFI_GUID)) == 0;
  const std::vector<uint8_t> Section =
      GuidDefinedSection(L.Definition, L.GuidAttributes, Encoded ? EncodeLzmaAlone(Stream, kPlatformLzma) : Stream);
  fv::FileHeaderFields F;
  F.Name = kImageFileGuid;
  F.Type = fv::kFileTypeFirmwareVolumeImage;
  F.Attributes = L.ImageFileChecksummed ? fv::kFfsAttribChecksum : 0;
  std::vector<uint8_t> Image = L.Prefix;
  std::vector<std::vector<uint8_t>> TopFiles = {fv::FfsFile(F, Section)};
  TopFiles.insert(TopFiles.end(), L.TopFilesAfter.begin(), L.TopFilesAfter.end());
  const std::vector<uint8_t> Top = VolumeOfLength(kTopVolumeGuid, TopFiles, L.TopLength);
  Image.insert(Image.end(), Top.begin(), Top.end());
  return Image;
}

// An FFS file of Type holding Size bytes of Fill (a pad file when Type is the pad type).
inline std::vector<uint8_t> PlainFile(const EFI_GUID &Name, uint8_t Type, size_t Size, uint8_t Fill = 0x5A) {
  fv::FileHeaderFields F;
  F.Name = Type == fv::kFileTypePad ? EFI_GUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}} : Name;
  F.Type = Type;
  return fv::FfsFile(F, std::vector<uint8_t>(Size, Fill));
}

// A driver file named Name whose image is Size bytes (the sample header, then bytes that do not
// compress when Incompressible).
inline std::vector<uint8_t> DriverOfSize(const EFI_GUID &Name, size_t Size, bool Incompressible = false) {
  fv::DriverFileSettings S;
  S.Name = Name;
  S.Image = fv::testing::SamplePeImage(Size);
  uint32_t X = 0x12345678;
  for (size_t K = 0x200; Incompressible && K < Size; ++K) {
    X = X * 1103515245 + 12345;
    S.Image[K] = static_cast<uint8_t>(X >> 23);
  }
  S.Depex = fv::CompileDepex("TRUE");
  S.UiName = u"NewDxe";
  S.Version = u"1.0";
  return fv::BuildDriverFile(S);
}

}  // namespace flash_image::testing
