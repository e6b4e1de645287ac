// Driver images the platform can load, declared by the device path LoadImage is given, with
// what they do when started: variables set or deleted, protocols installed, drivers made
// available to the DXE dispatcher, exit data handed back, and the status StartImage returns.
// LoadImage installs EFI_LOADED_IMAGE_PROTOCOL on the new image handle; StartImage records
// the LoadOptions the image found there and the TPL it ran at. An image declared with the
// load status EFI_SECURITY_VIOLATION is loaded as the UEFI specification says a Secure Boot
// refusal is: a real handle comes back with that status, the image may not be started, and
// only UnloadImage frees it. An image loaded and neither started nor unloaded by the end of
// the boot is leaked.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware/variable_store.h"
#include "uefi/base.h"
#include "uefi/loaded_image.h"

namespace sim {

class Platform;

struct ImageEffect {
  enum class Kind { SetVariable, DeleteVariable, InstallProtocol, AddDispatches } What = Kind::SetVariable;
  VariableKey Key;     // SetVariable, DeleteVariable
  Variable Value;      // SetVariable: attributes and data
  EFI_GUID Guid{};     // InstallProtocol
  uint64_t Count = 0;  // AddDispatches
};

struct DeclaredImage {
  std::string Label;
  std::vector<uint8_t> Path;  // as LoadImage is given it, end node included
  EFI_STATUS LoadStatus = EFI_SUCCESS;  // EFI_SECURITY_VIOLATION: loaded, but not to be started
  EFI_STATUS StartStatus = EFI_SUCCESS;
  std::vector<ImageEffect> Effects;       // in order, when started
  std::optional<std::u16string> ExitData;  // handed back by StartImage in a pool buffer
};

// One StartImage of a declared image.
struct ImageRun {
  std::string Label;
  EFI_HANDLE Handle = nullptr;
  UINT32 LoadOptionsSize = 0;
  const VOID *LoadOptions = nullptr;
  std::vector<uint8_t> LoadOptionBytes;  // what LoadOptions pointed at, LoadOptionsSize bytes
  EFI_TPL Tpl = 0;
};

class ImageModel {
 public:
  explicit ImageModel(Platform &P) : Platform_(P) {}
  void Declare(DeclaredImage Decl) { Declared_.push_back(std::move(Decl)); }

  EFI_STATUS Load(EFI_HANDLE Parent, const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *ImageHandle);
  EFI_STATUS Start(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS Unload(EFI_HANDLE ImageHandle);

  const std::vector<ImageRun> &Runs() const { return Runs_; }
  // Whether a started image is writing a variable now (a write that is not the driver's).
  bool WritingVariable() const { return WritingEffects_ > 0; }
  // Images loaded and neither started nor unloaded, by label.
  std::vector<std::string> LoadedNotStarted() const;
  // The same at the end of a boot: images the caller leaked, as pool left allocated is.
  std::vector<std::string> Leaked() const { return LoadedNotStarted(); }

 private:
  struct Loaded {
    const DeclaredImage *Decl;
    EFI_HANDLE Handle;
    std::unique_ptr<EFI_LOADED_IMAGE_PROTOCOL> Protocol;
    std::vector<uint8_t> FilePath;
    bool Started = false;
    bool Unloaded = false;
  };
  Loaded *FindLoaded(EFI_HANDLE ImageHandle) const;
  Platform &Platform_;
  std::deque<DeclaredImage> Declared_;  // stable: loaded images point at their declaration
  std::vector<std::unique_ptr<Loaded>> Loaded_;
  std::vector<ImageRun> Runs_;
  int WritingEffects_ = 0;
};

}  // namespace sim
