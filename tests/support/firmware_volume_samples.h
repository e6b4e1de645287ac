// Small firmware volumes for the tests of host/firmware_volume, the simulator's dispatcher and
// the fuzz target: a stand-in PE image (headers only, as the reader checks them) packaged as a
// driver file the way mkffs packages the real image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/firmware_volume/dependency_expression.h"
#include "host/firmware_volume/driver_file.h"
#include "host/firmware_volume/volume_writer.h"

namespace firmware_volume::testing {

constexpr EFI_GUID kSampleFileGuid = {0x1B3F5C2A, 0x7E41, 0x4D0B, {0x9A, 0x6E, 0x21, 0x0C, 0x5D, 0x88, 0x41, 0x3E}};
constexpr EFI_GUID kSampleVolumeGuid = {0x5A9C0E11, 0x3B27, 0x4F62, {0x8D, 0x14, 0x7C, 0x90, 0xAE, 0x21, 0x65, 0xF3}};

// A PE32+ x64 boot-service driver header: "MZ", the new-header pointer, "PE\0\0", machine,
// optional-header magic, section alignment, image size and subsystem; zeros elsewhere.
inline std::vector<uint8_t> SamplePeImage(size_t Size = 0x200) {
  std::vector<uint8_t> I(Size, 0);
  auto Put = [&](size_t At, uint64_t V, size_t N) {
    for (size_t K = 0; K < N; ++K) I.at(At + K) = static_cast<uint8_t>(V >> (8 * K));
  };
  Put(0, 0x5A4D, 2);
  Put(0x3C, 0x40, 4);
  Put(0x40, 0x00004550, 4);
  Put(0x44, 0x8664, 2);
  Put(0x58, 0x20B, 2);
  Put(0x58 + 32, 0x1000, 4);
  Put(0x58 + 56, 0x3000, 4);
  Put(0x58 + 68, 11, 2);
  for (size_t K = 0xB0; K < Size; ++K) I[K] = static_cast<uint8_t>(K * 7);  // something to checksum
  return I;
}

inline std::vector<uint8_t> SampleDriverFile(const std::string &Depex = "TRUE", const EFI_GUID &Name = kSampleFileGuid,
                                             bool ErasePolarity = true) {
  DriverFileSettings S;
  S.Name = Name;
  S.Image = SamplePeImage();
  S.Depex = CompileDepex(Depex);
  S.UiName = u"SampleDxe";
  S.BuildNumber = 7;
  S.Version = u"2.5";
  S.ErasePolarity = ErasePolarity;
  return BuildDriverFile(S);
}

inline std::vector<uint8_t> SampleVolume(const std::string &Depex = "TRUE", bool ErasePolarity = true) {
  VolumeSettings V;
  V.Name = kSampleVolumeGuid;
  V.ErasePolarity = ErasePolarity;
  return BuildVolume(V, {SampleDriverFile(Depex, kSampleFileGuid, ErasePolarity)});
}

}  // namespace firmware_volume::testing
