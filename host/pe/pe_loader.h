// A small loader for PE32+ EFI images, for running a driver image on the desk: it checks the
// headers against the file (machine, subsystem, every section and directory inside the file
// and the image), places the sections at a base of the caller's choosing and applies the base
// relocations. Every byte of the file is untrusted: a malformed image is an ImageError that
// says what is wrong, never a read outside the file or a write outside the image.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pe {

struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr uint16_t kMachineX64 = 0x8664;
inline constexpr uint16_t kSubsystemEfiApplication = 10;
inline constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
inline constexpr uint16_t kSubsystemEfiRuntimeDriver = 12;
// The largest image this loader places; EFI drivers are tens of kilobytes.
inline constexpr uint32_t kMaxImageSize = 16u << 20;

struct Section {
  std::string Name;
  uint32_t VirtualAddress = 0;  // RVA
  uint32_t VirtualSize = 0;     // bytes in memory (at least the raw size)
  uint32_t RawOffset = 0;       // file offset of the initialised bytes
  uint32_t RawSize = 0;         // initialised bytes taken from the file
  bool Readable = false;
  bool Writable = false;
  bool Executable = false;
};

struct Image {
  uint16_t Machine = 0;
  uint16_t Subsystem = 0;
  uint32_t TimeDateStamp = 0;  // the link's, which the linker's map names too
  uint64_t PreferredBase = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t SectionAlignment = 0;
  uint32_t EntryPoint = 0;  // RVA, inside an executable section
  uint32_t RelocationsRva = 0;
  uint32_t RelocationsSize = 0;
  bool RelocationsStripped = false;
  std::vector<Section> Sections;
  std::vector<uint8_t> File;

  // The section holding Rva, or nullptr.
  const Section *SectionAt(uint64_t Rva) const;
};

// Checks File as an x64 PE32+ EFI image (application, boot-service or runtime driver) with no
// imports, whose relocations all lie inside the image. Throws ImageError.
Image ParseImage(std::span<const uint8_t> File);
// Reads and checks the image at Path; ImageError names the file.
Image LoadImageFile(const std::string &Path);

// Writes the image as loaded at Base into Memory (SizeOfImage bytes): headers, sections, zeros
// beyond each section's initialised bytes, and the base relocations for Base. Throws
// ImageError when Memory is too small or the image cannot move to Base.
void PlaceImage(const Image &I, uint64_t Base, std::span<uint8_t> Memory);

}  // namespace pe
