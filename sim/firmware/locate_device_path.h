// LocateDevicePath as the firmware answers it: of the handles that carry the protocol and a
// device path, the one whose device path is the longest prefix of the given path.
#pragma once

#include "sim/firmware/handle_database.h"
#include "uefi/device_path.h"

namespace sim {

// On success *Device is that handle and *DevicePath is advanced past the matched part (to the
// end node when the whole path matched). EFI_NOT_FOUND when no handle's path is a prefix,
// EFI_INVALID_PARAMETER for NULL arguments or a path without an end node. Of two handles with
// the same path, the one created first is taken.
EFI_STATUS LocateDevicePathByPrefix(const HandleDatabase &Handles, const EFI_GUID &Protocol,
                                    EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device);

}  // namespace sim
