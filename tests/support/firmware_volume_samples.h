// Small firmware volumes for the tests of host/firmware_volume, the simulator's dispatcher and
// the fuzz target: a small PE image that a DXE core could load, packaged as a driver file the
// way mkffs packages the real image.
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

// A PE32+ x64 boot-service driver in 512 bytes, as small as the loader takes one: the headers
// with two section headers (0x1A0 bytes), .text (a return and a pointer to the entry point) at
// file offset 0x1A0 and .reloc (the DIR64 relocation of that pointer) at 0x1C0, so that a DXE
// core could load it anywhere. Larger sizes add bytes after it that no section covers.
inline std::vector<uint8_t> SamplePeImage(size_t Size = 0x200) {
  std::vector<uint8_t> I(Size, 0);
  auto Put = [&](size_t At, uint64_t V, size_t N) {
    for (size_t K = 0; K < N; ++K) I.at(At + K) = static_cast<uint8_t>(V >> (8 * K));
  };
  constexpr size_t Coff = 0x44, Optional = 0x58, Sections = Optional + 0xF0;
  constexpr uint64_t Base = 0x180000000;
  Put(0, 0x5A4D, 2);
  Put(0x3C, 0x40, 4);
  Put(0x40, 0x00004550, 4);
  Put(Coff, 0x8664, 2);
  Put(Coff + 2, 2, 2);              // sections
  Put(Coff + 16, 0xF0, 2);          // optional header size
  Put(Coff + 18, 0x2022, 2);        // executable, large-address aware, DLL
  Put(Optional, 0x20B, 2);          // PE32+
  Put(Optional + 16, 0x1000, 4);    // entry point
  Put(Optional + 24, Base, 8);
  Put(Optional + 32, 0x1000, 4);    // section alignment
  Put(Optional + 36, 0x20, 4);      // file alignment
  Put(Optional + 56, 0x3000, 4);    // size of image
  Put(Optional + 60, 0x1A0, 4);     // size of headers
  Put(Optional + 68, 11, 2);        // EFI boot-service driver
  Put(Optional + 108, 16, 4);       // data directories
  Put(Optional + 112 + 8 * 5, 0x2000, 4);  // base relocations: RVA, size
  Put(Optional + 112 + 8 * 5 + 4, 12, 4);
  auto Section = [&](size_t At, const char *Name, uint32_t Rva, uint32_t Length, uint32_t Raw, uint32_t Flags) {
    for (size_t K = 0; Name[K] != 0; ++K) I.at(At + K) = static_cast<uint8_t>(Name[K]);
    Put(At + 8, Length, 4);
    Put(At + 12, Rva, 4);
    Put(At + 16, 0x20, 4);
    Put(At + 20, Raw, 4);
    Put(At + 36, Flags, 4);
  };
  Section(Sections, ".text", 0x1000, 0x10, 0x1A0, 0x60000020);
  Section(Sections + 40, ".reloc", 0x2000, 12, 0x1C0, 0x42000040);
  I.at(0x1A0) = 0xC3;                  // ret
  Put(0x1A8, Base + 0x1000, 8);        // a pointer to the entry point
  Put(0x1C0, 0x1000, 4);               // relocation block: page
  Put(0x1C4, 12, 4);                   // and size
  Put(0x1C8, (10u << 12) | 0x008, 2);  // DIR64 at 0x1008
  for (size_t K = 0x1E0; K < 0x200; ++K) I.at(K) = static_cast<uint8_t>(K * 7);  // something to checksum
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
