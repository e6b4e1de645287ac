// Whether a DXE core can load and start an image from a firmware volume file: the checks a
// driver's packager and a reader of flash images make before a platform trips over them. The
// image must read as the loader here reads it (an x64 PE32+ EFI image with no imports, every
// header, section and relocation inside the file), be of the subsystem its file type runs, and
// not have its base relocations stripped: the DXE core loads an image at whatever address it
// has memory, not at the image's preferred base. (An image without a relocation directory whose
// relocations are not marked stripped has nothing to fix up and loads anywhere.)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pe {

enum class ImageUse {
  Driver,       // an EFI_FV_FILETYPE_DRIVER file: a boot-service or runtime driver (11, 12)
  Application,  // an EFI_FV_FILETYPE_APPLICATION file: an EFI application (10)
};

// Why a DXE core could not start File as Use, as one clause ("subsystem 10 is an EFI
// application, ..."); nothing when it can.
std::optional<std::string> StartProblem(std::span<const uint8_t> File, ImageUse Use);

}  // namespace pe
