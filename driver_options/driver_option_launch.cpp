/*
 * Finds the boot manager's callback protocol once, keeps the pointer, and registers a callback
 * that forwards its four arguments through that same pointer.
 */
#include "driver_options/driver_option_launch.h"

#include "boot_manager_callback.h"
#include "lib/firmware_helpers.h"

namespace {
BOOT_MANAGER_CALLBACK_PROTOCOL *mDriverOptionCallbackRegistry;
}

EFI_STATUS EFIAPI RegisterDriverOptionCallback(UINT32, UINT32, VOID *, UINT32) {
  if (mDriverOptionCallbackRegistry == nullptr) {
    VOID *Interface = nullptr;
    const EFI_STATUS Status = gBS->LocateProtocol(&gBootManagerCallbackProtocolGuid, nullptr, &Interface);
    // A failed lookup leaves the pointer null, so the next hook call searches again.
    if (EFI_ERROR(Status)) return Status;
    mDriverOptionCallbackRegistry = static_cast<BOOT_MANAGER_CALLBACK_PROTOCOL *>(Interface);
  }
  UINT64 Scratch = 0;
  return mDriverOptionCallbackRegistry->RegisterCallback(BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS, DriverOptionCallback,
                                                         nullptr, &Scratch);
}

EFI_STATUS EFIAPI DriverOptionCallback(VOID *Arg1, VOID *Arg2, VOID *Arg3, VOID *Arg4) {
  // Needs the pointer to be set, which holds because registration comes after the lookup.
  mDriverOptionCallbackRegistry->ForwardCallback(Arg1, Arg2, Arg3, Arg4);
  return EFI_SUCCESS;
}
