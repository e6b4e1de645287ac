// The platform's devices as bus drivers see them: a tree declared by device path text. A
// present device has a handle carrying EFI_DEVICE_PATH_PROTOCOL from the start; the others are
// created by their parent's driver when the parent is connected. ConnectController on a device
// with a driver creates children one level at a time: the child its RemainingDevicePath names,
// or every declared child when there is no remaining path; with Recursive it goes on into the
// children.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uefi/device_path.h"

namespace sim {

class Platform;

class DeviceTree {
 public:
  struct Device {
    std::vector<uint8_t> Path;  // the whole path, end node included
    std::string Text;           // the path as text
    bool Driver = true;         // a driver takes the controller
    Device *Parent = nullptr;
    EFI_HANDLE Handle = nullptr;  // once the device exists
  };

  explicit DeviceTree(Platform &P) : P_(P) {}

  // Declares the device at Text. Ancestors not declared yet are declared present with a
  // driver. A declaration of a device already declared updates its driver flag and, when
  // Present, creates it. Throws std::invalid_argument when the text does not convert.
  Device &Declare(const std::string &Text, bool Present = true, bool Driver = true);
  const Device *Find(const std::string &Text) const;
  const Device *FindByHandle(EFI_HANDLE Handle) const;
  bool Exists(const std::string &Text) const;

  // ConnectController of a tree device: EFI_NOT_FOUND for handles outside the tree and
  // devices without a driver. Notes says, for the trace, what the drivers did.
  EFI_STATUS Connect(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL *Remaining, bool Recursive,
                     std::vector<std::string> &Notes);

 private:
  Device &DeclareBytes(std::vector<uint8_t> Path, bool Present, bool Driver);
  void Create(Device &D);
  std::vector<Device *> ChildrenOf(const Device &D) const;

  Platform &P_;
  std::vector<std::unique_ptr<Device>> Devices_;
};

}  // namespace sim
