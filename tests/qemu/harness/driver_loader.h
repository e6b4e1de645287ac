// Loading the driver image the way a boot manager loads a file: by device path, from the root
// of the device the harness itself was loaded from.
#pragma once

#include "uefi/base.h"

namespace hook_harness {

// LoadImage of \FileName on the harness's own device. On success *DriverImage is the new
// image's handle, not yet started.
EFI_STATUS LoadImageFromOwnDevice(const CHAR16 *FileName, EFI_HANDLE *DriverImage);

}  // namespace hook_harness
