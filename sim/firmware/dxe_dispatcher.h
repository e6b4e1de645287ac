// The DXE dispatcher, as far as a driver shipped in a firmware volume meets it, modelled on
// what the virtual machine's DXE core was seen to do with the driver's volume:
//   - ProcessFirmwareVolume takes a volume (read with host/firmware_volume's reader; a volume
//     whose header is unsound is refused with EFI_VOLUME_CORRUPTED) and makes a handle for it
//     carrying its device path: Fv(name) for a volume with a name, else a memory-mapped node.
//     Nothing is started then.
//   - Dispatch evaluates the dependency expression of every driver file still waiting against
//     the protocols installed at that moment, starts each one that holds, and goes round again
//     until no more starts. An image gets EFI_LOADED_IMAGE_PROTOCOL with the volume's handle as
//     its device and the file's node as its file path, and the loaded-image device path
//     volume/file. The answer is EFI_SUCCESS when a driver started, else EFI_NOT_FOUND.
// The host build holds one driver, so every driver file that starts runs this driver's entry
// point, and only the first: a second one that becomes ready is recorded and left waiting.
// Files the reader finds faults in, files without a DXE dependency expression (which a DXE
// core holds back for the architectural protocols) and BEFORE, AFTER and SOR expressions are
// recorded and never started.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/firmware_volume/dependency_expression.h"
#include "uefi/base.h"
#include "uefi/loaded_image.h"

namespace sim {

class Platform;

class DxeDispatcher {
 public:
  explicit DxeDispatcher(Platform &P) : Platform_(P) {}

  EFI_STATUS ProcessFirmwareVolume(const VOID *Header, UINTN Size, EFI_HANDLE *VolumeHandle);
  // One Dispatch call; true when a driver started.
  bool Dispatch();

  struct DriverFile {
    EFI_GUID Name{};
    EFI_HANDLE Volume = nullptr;
    std::string Label;  // the user-interface name, else the GUID
    std::optional<firmware_volume::DecodedDepex> Depex;
    enum class State { Waiting, Started, Held } Now = State::Waiting;
    std::string Held;         // why a held file is never started
    EFI_HANDLE Image = nullptr;  // once started
  };
  const std::deque<DriverFile> &Drivers() const { return Drivers_; }

 private:
  struct Volume {
    std::vector<uint8_t> Bytes;
    std::vector<uint8_t> DevicePath;
    EFI_HANDLE Handle = nullptr;
  };
  struct StartedImage {
    EFI_LOADED_IMAGE_PROTOCOL Protocol{};
    std::vector<uint8_t> FilePath;
    std::vector<uint8_t> DevicePath;
  };
  void Start(DriverFile &File);

  Platform &Platform_;
  std::deque<Volume> Volumes_;
  std::deque<DriverFile> Drivers_;
  std::deque<StartedImage> Images_;
};

}  // namespace sim
