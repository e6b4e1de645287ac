// The Id 5 callback: collect the Driver#### options, start the active ones in DriverOrder
// order at TPL_APPLICATION, reconnect everything when one asks for it, and restart the machine
// when the started drivers changed BootOrder.
#include "driver_options/driver_option_launch.h"

#include "boot_manager_callback.h"
#include "core/platform_variables.h"
#include "driver_options/driver_option.h"
#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "uefi/loaded_image.h"

namespace {
BOOT_MANAGER_CALLBACK_PROTOCOL *mDriverOptionCallbackRegistry;

// Connects the controllers along Path, deepest known handle first, until the whole path is
// matched or no deeper handle appears. The result is not needed: loading is tried anyway.
VOID ConnectDevicePath(EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_HANDLE Previous = nullptr;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle))) return;
    ConnectControllerWithDispatch(Handle, Remaining, FALSE);
    if (IsDevicePathEndEntire(Remaining) || Handle == Previous) return;
    Previous = Handle;
  }
}

VOID DisconnectAllControllers() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) return;
  for (UINTN I = 0; I < Count; ++I) gBS->DisconnectController(Handles[I], nullptr, nullptr);
  FreePool(Handles);
}

// Connects every handle recursively, then runs the dispatcher; again while it started more.
VOID ConnectAllControllers() {
  for (;;) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) return;
    for (UINTN I = 0; I < Count; ++I) gBS->ConnectController(Handles[I], nullptr, nullptr, TRUE);
    FreePool(Handles);
    if (gDS == nullptr || EFI_ERROR(gDS->Dispatch())) return;
  }
}

// TRUE when BootOrder after the launch (ReadAfter, SizeAfter, Data After) is not what it was
// before (SizeBefore, Before); an unreadable BootOrder counts as changed.
bool BootOrderChanged(UINTN SizeBefore, const VOID *Before, EFI_STATUS ReadAfter, UINTN SizeAfter, const VOID *After) {
  if (EFI_ERROR(ReadAfter) || SizeAfter != SizeBefore) return true;
  return SizeBefore != 0 && CompareMem(Before, After, SizeBefore) != 0;
}
}  // namespace

EFI_STATUS EFIAPI RegisterDriverOptionCallback(UINT32, UINT32, VOID *, UINT32) {
  if (mDriverOptionCallbackRegistry == nullptr) {
    mDriverOptionCallbackRegistry = LocateSibling(&gBootManagerCallbackProtocolGuid,
                                                  &BOOT_MANAGER_CALLBACK_PROTOCOL::RegisterCallback,
                                                  &BOOT_MANAGER_CALLBACK_PROTOCOL::ForwardCallback);
    if (mDriverOptionCallbackRegistry == nullptr) return EFI_NOT_FOUND;
  }
  UINT64 Scratch = 0;
  return mDriverOptionCallbackRegistry->RegisterCallback(BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS, DriverOptionCallback,
                                                         nullptr, &Scratch);
}

EFI_STATUS StartDriverOption(UINT16 OptionNumber, UINT32 Crc32) {
  PLATFORM_DRIVER_OPTION *Option = FindDriverOption(OptionNumber);
  if (Option == nullptr) return EFI_NOT_FOUND;
  if (Option->Crc32 != Crc32) return EFI_CRC_ERROR;
  if (Option->FilePathList != nullptr) ConnectDevicePath(Option->FilePathList);

  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(TRUE, gImageHandle, Option->FilePathList, nullptr, 0, &Image);
  if (Status == EFI_SECURITY_VIOLATION) {
    // Loaded and given a handle, but the platform's policy (Secure Boot) forbids starting it:
    // the image is unloaded, or it would stay in memory to the end of the boot.
    if (Image != nullptr) gBS->UnloadImage(Image);
    return Status;
  }
  if (EFI_ERROR(Status)) return Status;
  if (Option->OptionalDataSize != 0) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, &Interface))) {
      // The record keeps the buffer; records live for the whole boot.
      auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
      Loaded->LoadOptionsSize = Option->OptionalDataSize;
      Loaded->LoadOptions = Option->OptionalData;
    }
  }
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Status = gBS->StartImage(Image, &ExitDataSize, &ExitData);
  // Exit data is the caller's to free; nothing here reads it.
  if (ExitData != nullptr) FreePool(ExitData);
  return Status;
}

EFI_STATUS LaunchDriverOptions() {
  UINTN Size = 0;
  VOID *Order = nullptr;
  const EFI_STATUS Status = ReadGlobalVariable(kDriverOrderName, nullptr, &Size, &Order);
  if (EFI_ERROR(Status)) return Status;
  bool ReconnectDue = false;
  for (UINTN I = 0; I < Size / sizeof(UINT16); ++I) {
    const PLATFORM_DRIVER_OPTION *Option =
        FindDriverOption(ReadUnaligned16(static_cast<const UINT8 *>(Order) + I * sizeof(UINT16)));
    if (Option == nullptr || (Option->Attributes & LOAD_OPTION_ACTIVE) == 0) continue;
    if (!EFI_ERROR(StartDriverOption(Option->OptionNumber, Option->Crc32)) &&
        (Option->Attributes & LOAD_OPTION_FORCE_RECONNECT) != 0) {
      ReconnectDue = true;
    }
  }
  FreePool(Order);
  if (!ReconnectDue) return EFI_SUCCESS;
  DisconnectAllControllers();
  ConnectAllControllers();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DriverOptionCallback(VOID *Arg1, VOID *Arg2, VOID *Arg3, VOID *Arg4) {
  if (mDriverOptionCallbackRegistry != nullptr) mDriverOptionCallbackRegistry->ForwardCallback(Arg1, Arg2, Arg3, Arg4);

  UINTN Size = 0;
  VOID *Data = nullptr;
  if (EFI_ERROR(ReadGlobalVariable(kDriverOrderName, nullptr, &Size, &Data))) return EFI_SUCCESS;
  FreePool(Data);
  EFI_STATUS Status = CollectDriverOptions();
  if (EFI_ERROR(Status)) return Status;

  UINTN SizeBefore = 0;
  VOID *Before = nullptr;
  if (EFI_ERROR(ReadGlobalVariable(kBootOrderName, nullptr, &SizeBefore, &Before))) return EFI_SUCCESS;
  const EFI_TPL Previous = SwitchTpl(TPL_APPLICATION);
  LaunchDriverOptions();
  SwitchTpl(Previous);

  UINTN SizeAfter = 0;
  VOID *After = nullptr;
  Status = ReadGlobalVariable(kBootOrderName, nullptr, &SizeAfter, &After);
  const bool Changed = BootOrderChanged(SizeBefore, Before, Status, SizeAfter, After);
  FreePool(Before);
  if (After != nullptr) FreePool(After);
  if (!Changed) return EFI_SUCCESS;
  // The started drivers changed the boot order: the boot manager must start over from it.
  ResetSystemAndHalt(EfiResetWarm);
}
