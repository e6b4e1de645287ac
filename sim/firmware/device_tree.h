// The platform's devices as bus drivers see them: a tree declared by device path text. A
// present device has a handle carrying EFI_DEVICE_PATH_PROTOCOL from the start; the others are
// created by their parent's driver when the parent is connected. ConnectController on a device
// with a driver creates children one level at a time: the child its RemainingDevicePath names,
// or every declared child when there is no remaining path; with Recursive it goes on into the
// children. A device's driver opens its device path BY_DRIVER when it starts, and each child it
// creates BY_CHILD_CONTROLLER. DisconnectController stops the driver: the children it created
// are disconnected in turn and destroyed (their handles go), and a later ConnectController
// creates them again.
#pragma once

#include <map>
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
    std::vector<Device *> Children;  // in the order they were declared
    EFI_HANDLE Handle = nullptr;  // once the device exists
    bool Created = false;         // by its parent's driver, which destroys it when it stops
    EFI_HANDLE Agent = nullptr;   // the handle of its driver, once the driver started
    bool Bound = false;           // its driver manages it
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
  // DisconnectController of a tree device: the driver stops (or only the given child goes).
  // EFI_SUCCESS also when no driver manages the handle or Driver is not the one that does.
  EFI_STATUS Disconnect(EFI_HANDLE Handle, EFI_HANDLE Driver, EFI_HANDLE Child, std::vector<std::string> &Notes);
  // The device managed by the driver Agent on Controller, if that is one of the tree's.
  Device *ManagedBy(EFI_HANDLE Controller, EFI_HANDLE Agent);

 private:
  Device &DeclareBytes(std::vector<uint8_t> Path, bool Present, bool Driver);
  Device &Add(std::vector<uint8_t> Path, Device *Parent, bool Present, bool Driver);
  Device *FindPath(const std::vector<uint8_t> &Path) const;
  void Create(Device &D);
  bool Bind(Device &D);
  void Destroy(Device &Parent, Device &Child, std::vector<std::string> &Notes);
  std::vector<Device *> ChildrenOf(const Device &D) const;

  Platform &P_;
  std::vector<std::unique_ptr<Device>> Devices_;
  std::map<std::vector<uint8_t>, Device *> ByPath_;
  std::map<EFI_HANDLE, Device *> ByHandle_;  // the devices that exist now
};

}  // namespace sim
