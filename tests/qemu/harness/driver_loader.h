// Loading the driver image the way a boot manager loads a file: by device path, from the root
// of the device the harness itself was loaded from.
#pragma once

#include "uefi/base.h"
#include "uefi/device_path.h"

namespace hook_harness {

// LoadImage of \FileName on the harness's own device. On success *DriverImage is the new
// image's handle, not yet started.
EFI_STATUS LoadImageFromOwnDevice(const CHAR16 *FileName, EFI_HANDLE *DriverImage);

// The device path of \FileName on the harness's own device, in a pool buffer the caller frees.
EFI_STATUS OwnDeviceFilePath(const CHAR16 *FileName, EFI_DEVICE_PATH_PROTOCOL **Path);

}  // namespace hook_harness
