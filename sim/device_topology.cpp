/*
 * Keeps the simulated controllers and answers path lookups and connection requests over them.
 * Adding a device installs its path on a new handle; Locate later finds it by comparing path
 * bytes, and Connect adds its declared children through the same Add, so deeper paths become
 * reachable one level at a time. Devices are heap objects that are not removed here, so pointers
 * to them stay valid while the list grows.
 */
#include "sim/device_topology.h"

#include <cstring>

#include "platform_guids.h"
#include "sim/guid_names.h"
#include "sim/handle_database.h"

namespace sim {

size_t DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit) {
  if (Path == nullptr) return 0;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  for (size_t At = 0; At + 4 <= Limit;) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + At);
    const uint16_t Length = DevicePathNodeLength(Node);
    // The end node counts too, so a path of nothing but its end node gives 4, and 0 is left to
    // mean malformed.
    if (IsDevicePathEndEntire(Node)) return At + 4;
    if (Length < 4) return 0;
    At += Length;
  }
  return 0;
}

EFI_HANDLE DeviceTopology::Add(const DeclaredDevice &Decl) { return Add(Decl, nullptr); }

EFI_HANDLE DeviceTopology::Add(const DeclaredDevice &Decl, const SimDevice *Parent) {
  auto D = std::make_unique<SimDevice>();
  D->Label = Decl.Label;
  D->Path = Decl.Path;
  D->Children = Decl.Children;
  D->ConnectAfterDispatches = Decl.ConnectAfterDispatches;
  D->Handle = Handles_.NewHandle(Decl.Label);
  // The handle database gets a pointer into D->Path, so that vector must not be resized
  // afterwards. Moving the unique_ptr into the list leaves the bytes where they are.
  Handles_.Install(&D->Handle, gEfiDevicePathProtocolGuid, D->Path.data());
  EFI_HANDLE Handle = D->Handle;
  Devices_.push_back(std::move(D));
  if (OnAdd) OnAdd(*Devices_.back(), Parent);
  return Handle;
}

SimDevice *DeviceTopology::Find(EFI_HANDLE Handle) {
  for (const auto &D : Devices_) {
    if (D->Handle == Handle) return D.get();
  }
  return nullptr;
}

EFI_STATUS DeviceTopology::Locate(const EFI_GUID &Protocol, EFI_DEVICE_PATH_PROTOCOL **Path, EFI_HANDLE *Device) const {
  if (Path == nullptr || *Path == nullptr || Device == nullptr) return EFI_INVALID_PARAMETER;
  const size_t Size = DevicePathBytes(*Path);
  if (Size == 0) return EFI_INVALID_PARAMETER;
  const auto *Wanted = reinterpret_cast<const uint8_t *>(*Path);
  EFI_HANDLE Best = nullptr;
  size_t BestLength = 0;
  for (EFI_HANDLE Handle : Handles_.Handles(&Protocol)) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(Handles_.HandleProtocol(Handle, gEfiDevicePathProtocolGuid, &Interface))) continue;
    const size_t Own = DevicePathBytes(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface));
    if (Own == 0) continue;
    const size_t Prefix = Own - 4;  // its nodes, without the end node
    // A match ends on a node boundary of the wanted path: the next byte there starts a node.
    if (Prefix > Size - 4 || std::memcmp(Interface, Wanted, Prefix) != 0) continue;
    // The null check lets a bare end node, with prefix 0, match as a last resort; on equal lengths
    // the first handle stays. For a wanted path of 12 + 6 + 4 bytes, a device of 12 + 4 matches
    // 12, and *Path moves on to the 6-byte node.
    if (Best == nullptr || Prefix > BestLength) {
      Best = Handle;
      BestLength = Prefix;
    }
  }
  if (Best == nullptr) return EFI_NOT_FOUND;
  *Device = Best;
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Wanted) + BestLength);
  return EFI_SUCCESS;
}

EFI_STATUS DeviceTopology::Connect(EFI_HANDLE Handle, bool Recursive, uint64_t DispatchesRun) {
  SimDevice *D = Find(Handle);
  // With ConnectAfterDispatches at 2, calls at 0 and 1 rounds find no driver and the call at 2
  // succeeds.
  if (D == nullptr || DispatchesRun < D->ConnectAfterDispatches) return EFI_NOT_FOUND;
  D->Connected = true;
  if (!D->ChildrenCreated) {
    // Stays set through Disconnect, so connecting again does not create the children twice.
    D->ChildrenCreated = true;
    // Add may grow Devices_: copy the declarations first.
    const std::vector<DeclaredDevice> Children = D->Children;
    for (const DeclaredDevice &Child : Children) Add(Child, D);
  }
  if (Recursive) {
    // Handles are gathered first because the nested Connect calls can grow Devices_ and would
    // invalidate this loop. Any longer path that starts with this one's nodes qualifies,
    // grandchildren included; demanding a longer path makes the recursion end. A child that no
    // driver takes yet does not change the result.
    std::vector<EFI_HANDLE> ChildHandles;
    for (const auto &Other : Devices_) {
      if (Other.get() != D && Other->Path.size() > D->Path.size() &&
          std::memcmp(Other->Path.data(), D->Path.data(), D->Path.size() - 4) == 0) {
        ChildHandles.push_back(Other->Handle);
      }
    }
    for (EFI_HANDLE Child : ChildHandles) Connect(Child, true, DispatchesRun);
  }
  return EFI_SUCCESS;
}

// Succeeds for unknown handles as well, and leaves the device's children as they are.
EFI_STATUS DeviceTopology::Disconnect(EFI_HANDLE Handle) {
  SimDevice *D = Find(Handle);
  if (D != nullptr) D->Connected = false;
  return EFI_SUCCESS;
}

std::string DeviceTopology::Label(EFI_HANDLE Handle) const {
  for (const auto &D : Devices_) {
    if (D->Handle == Handle) return D->Label;
  }
  const SimHandle *H = Handles_.Find(Handle);
  return H != nullptr ? H->Label : "an unknown handle";
}

}  // namespace sim
