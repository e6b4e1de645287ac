// A DXE driver as a platform build takes it: an FFS file of type EFI_FV_FILETYPE_DRIVER whose
// sections are the PE32 image, the dependency expression, the user-interface name and the
// version, and a firmware volume holding that file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uefi/base.h"

namespace firmware_volume {

struct DriverFileSettings {
  EFI_GUID Name{};
  std::vector<uint8_t> Image;  // the PE32 image
  std::vector<uint8_t> Depex;  // compiled (CompileDepex)
  std::u16string UiName;
  uint16_t BuildNumber = 0;
  std::u16string Version;
  bool ErasePolarity = true;  // of the volume the file is meant for
};

// The image starts on a 16-byte boundary of the volume: the file's data is 16-byte aligned and,
// since a section header is 4 bytes, a 12-byte raw section (8 bytes of zeros) pads the PE32 section to it.
constexpr uint32_t kDriverImageAlignment = 16;

std::vector<uint8_t> BuildDriverFile(const DriverFileSettings &Settings);

}  // namespace firmware_volume
