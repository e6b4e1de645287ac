#include "host/pe/start_check.h"

#include "host/json/hex_text.h"
#include "host/pe/pe_loader.h"

namespace pe {
namespace {

std::string SubsystemName(uint16_t Subsystem) {
  switch (Subsystem) {
    case kSubsystemEfiApplication: return "an EFI application";
    case kSubsystemEfiBootServiceDriver: return "an EFI boot-service driver";
    case kSubsystemEfiRuntimeDriver: return "an EFI runtime driver";
    default: return "not an EFI subsystem";
  }
}

}  // namespace

std::optional<std::string> StartProblem(std::span<const uint8_t> File, ImageUse Use) {
  Image I;
  try {
    I = ParseImage(File);
  } catch (const ImageError &E) {
    return std::string("the DXE core cannot load it: ") + E.what();
  }
  const bool Driver = I.Subsystem == kSubsystemEfiBootServiceDriver || I.Subsystem == kSubsystemEfiRuntimeDriver;
  if (Use == ImageUse::Driver && !Driver) {
    return "subsystem " + std::to_string(I.Subsystem) + " is " + SubsystemName(I.Subsystem) +
           "; the DXE core starts only boot-service (11) and runtime (12) drivers from a driver file";
  }
  if (Use == ImageUse::Application && I.Subsystem != kSubsystemEfiApplication) {
    return "subsystem " + std::to_string(I.Subsystem) + " is " + SubsystemName(I.Subsystem) + ", not the EFI application (10) an application file holds";
  }
  // Without the flag, an image with no relocation directory has nothing to fix up and loads
  // anywhere as it is.
  if (I.RelocationsStripped) {
    return "its base relocations are stripped (IMAGE_FILE_RELOCS_STRIPPED), so it runs only at its preferred base " +
           jsonvalues::HexText(I.PreferredBase) + ", and the DXE core loads an image wherever it has memory";
  }
  return std::nullopt;
}

}  // namespace pe
