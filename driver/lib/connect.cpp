// Connecting one controller, with the DXE dispatcher run whenever no driver takes it yet.
#include "lib/firmware_helpers.h"

EFI_STATUS ConnectControllerWithDispatch(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                         BOOLEAN Recursive) {
  if (RemainingDevicePath != nullptr && IsDevicePathEndEntire(RemainingDevicePath)) RemainingDevicePath = nullptr;
  for (;;) {
    if (!EFI_ERROR(gBS->ConnectController(Handle, nullptr, RemainingDevicePath, Recursive))) return EFI_SUCCESS;
    // Without DXE services there is no dispatcher to give the controller another driver.
    if (gDS == nullptr || EFI_ERROR(gDS->Dispatch())) return EFI_NOT_FOUND;
  }
}
