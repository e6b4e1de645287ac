/*
 * Compares the device path bytes of each handle carrying the protocol, end node left off, with the
 * start of the given path, and keeps the longest match. Both outputs are written after a match has
 * been found, so a failed call leaves the caller's pointers as they were.
 */
#include "sim/firmware/locate_device_path.h"

#include <cstring>

#include "platform_guids.h"
#include "sim/firmware/device_path_text_host.h"

namespace sim {

EFI_STATUS LocateDevicePathByPrefix(const HandleDatabase &Handles, const EFI_GUID &Protocol,
                                    EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device) {
  if (DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) return EFI_INVALID_PARAMETER;
  const size_t SourceSize = DevicePathByteSize(*DevicePath);
  if (SourceSize == 0) return EFI_INVALID_PARAMETER;
  const size_t SourceNodes = SourceSize - END_DEVICE_PATH_LENGTH;

  EFI_HANDLE Best = nullptr;
  size_t BestSize = 0;
  for (EFI_HANDLE Handle : Handles.Handles(&Protocol)) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(Handles.HandleProtocol(Handle, gEfiDevicePathProtocolGuid, &Interface))) continue;
    const size_t Size = DevicePathByteSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface));
    if (Size == 0) continue;
    // Equal bytes mean equal node headers, so the match ends on a node boundary of the source.
    const size_t Nodes = Size - END_DEVICE_PATH_LENGTH;
    if (Nodes > SourceNodes || std::memcmp(Interface, *DevicePath, Nodes) != 0) continue;
    // The comparison is strict, so of two equal paths the first stays. The null test lets a bare
    // end node match too: its 4 bytes give Nodes 0, which is not above BestSize 0.
    if (Best == nullptr || Nodes > BestSize) {
      Best = Handle;
      BestSize = Nodes;
    }
  }
  if (Best == nullptr) return EFI_NOT_FOUND;
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*DevicePath) + BestSize);
  return EFI_SUCCESS;
}

}  // namespace sim
