// ConnectDevicePathTextList: each row's text is converted by the firmware and connected one
// level per pass, the deepest existing handle on the path first, until the whole path exists.
#include "connect_policy/connect_lists.h"
#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "uefi/device_path_from_text.h"

// Located on first use and kept for the driver's life.
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *mDevicePathFromText;

namespace {

// Connects one converted path. Each pass connects the deepest handle on the path: one level
// further (not recursive, with the remaining path, so that only the named child is created)
// while part of the path is missing, and with the row's Recursive flag once the whole path
// exists. A pass that finds the handle of the pass before has connected it twice: the child
// is not coming, and the row ends.
VOID ConnectPathLevelByLevel(EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN Recursive) {
  EFI_HANDLE PreviousHandle = nullptr;
  EFI_HANDLE Handle = nullptr;
  BOOLEAN RecursiveNow = FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle);
  while (!EFI_ERROR(Status)) {
    const bool WholePathExists = IsDevicePathEndEntire(Remaining);
    if (WholePathExists) RecursiveNow = Recursive;
    ConnectControllerWithDispatch(Handle, Remaining, RecursiveNow);
    if (WholePathExists || Handle == PreviousHandle) return;
    PreviousHandle = Handle;
    Remaining = DevicePath;
    Status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle);
  }
}

}  // namespace

VOID ConnectDevicePathTextList(const CONNECT_PATH_ENTRY *List) {
  VOID *DxeServices = nullptr;
  if (EFI_ERROR(GetConfigurationTable(&gEfiDxeServicesTableGuid, &DxeServices))) return;
  gDS = static_cast<DXE_SERVICES *>(DxeServices);
  if (List == nullptr) return;

  for (const CONNECT_PATH_ENTRY *Row = List; Row->Text != nullptr; ++Row) {
    if (mDevicePathFromText == nullptr) {
      mDevicePathFromText = LocateSibling(&gEfiDevicePathFromTextProtocolGuid,
                                          &EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL::ConvertTextToDevicePath);
      if (mDevicePathFromText == nullptr) continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = mDevicePathFromText->ConvertTextToDevicePath(Row->Text);
    if (DevicePath == nullptr) continue;
    ConnectPathLevelByLevel(DevicePath, static_cast<BOOLEAN>(Row->Recursive & 0xFF));
    FreePool(DevicePath);
  }
}
