// Controllers known by their device paths, for LocateDevicePath and Connect/DisconnectController.
// Each device is a handle carrying gEfiDevicePathProtocolGuid with its path. LocateDevicePath
// picks, among the handles with the asked protocol and a device path, the one whose path is
// the longest node-wise prefix of the path asked for. A device may be taken by a driver only
// after some Dispatch rounds, and its first successful connection may create child devices
// (a bus driver enumerating), so a path is reached level by level as firmware reaches it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uefi/base.h"
#include "uefi/device_path.h"

namespace sim {

class HandleDatabase;

struct DeclaredDevice {
  std::string Label;
  std::vector<uint8_t> Path;             // the whole path, end node included
  std::vector<DeclaredDevice> Children;  // created at the first successful connection
  uint64_t ConnectAfterDispatches = 0;   // no driver takes it before this many Dispatch rounds
};

struct SimDevice {
  EFI_HANDLE Handle = nullptr;
  std::string Label;
  std::vector<uint8_t> Path;
  std::vector<DeclaredDevice> Children;
  uint64_t ConnectAfterDispatches = 0;
  bool Connected = false;
  bool ChildrenCreated = false;
};

// Bytes of a device path up to and including its first END_ENTIRE node, walked no further
// than Limit bytes; 0 when no end node lies within them or a node is shorter than 4 bytes.
size_t DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit = 65536);

class DeviceTopology {
 public:
  explicit DeviceTopology(HandleDatabase &Handles) : Handles_(Handles) {}

  // A new handle with the device's path (and its children to come).
  EFI_HANDLE Add(const DeclaredDevice &Decl);
  SimDevice *Find(EFI_HANDLE Handle);
  const std::vector<std::unique_ptr<SimDevice>> &Devices() const { return Devices_; }

  // LocateDevicePath: on success *Path is advanced past the matched part.
  EFI_STATUS Locate(const EFI_GUID &Protocol, EFI_DEVICE_PATH_PROTOCOL **Path, EFI_HANDLE *Device) const;
  // ConnectController of a device: EFI_SUCCESS once a driver takes it (DispatchesRun rounds
  // have run), creating its children the first time; Recursive connects the children too.
  // Handles that are no device have no driver: EFI_NOT_FOUND.
  EFI_STATUS Connect(EFI_HANDLE Handle, bool Recursive, uint64_t DispatchesRun);
  EFI_STATUS Disconnect(EFI_HANDLE Handle);
  // The label of a handle for the trace: the device's, or the handle database's.
  std::string Label(EFI_HANDLE Handle) const;

  // Reports each new device, with the device whose connection created it (NULL for the
  // platform's own), for the trace.
  std::function<void(const SimDevice &, const SimDevice *Parent)> OnAdd;

 private:
  EFI_HANDLE Add(const DeclaredDevice &Decl, const SimDevice *Parent);

  HandleDatabase &Handles_;
  std::vector<std::unique_ptr<SimDevice>> Devices_;
};

}  // namespace sim
