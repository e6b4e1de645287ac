// The harness's BOOT_MANAGER_CALLBACK_PROTOCOL: a registry that records what the driver asks of
// it. RegisterCallback keeps every (Id, callback, Context, Out) call in order; ForwardCallback
// records its arguments and whether it came from inside a callback the harness was running.
#pragma once

#include "boot_manager_callback.h"
#include "uefi/base.h"

namespace hook_harness {

struct CallbackRegistration {
  UINTN Id;
  BOOT_MANAGER_CALLBACK Callback;
  VOID *Context;
  VOID *Out;
};

struct ForwardedCall {
  VOID *Args[4];
  bool FromInsideCallback;
};

// What RegisterCallback stores in the driver's Out location, as a registry handing back a
// registration handle would.
constexpr UINT64 kRegistrationOutValue = 0x5245474953544552ULL;

// Installs the registry on a new handle of its own.
EFI_STATUS InstallFakeRegistry();

// Registrations in the order they were made; those beyond the record's capacity are only
// counted (RegistrationsDropped).
UINTN RegistrationCount();
UINTN RegistrationCountForId(UINTN Id);
const CallbackRegistration &Registration(UINTN Index);
UINTN RegistrationsDropped();

// Runs Callback as the registry would, with four arguments, marking the time it runs.
EFI_STATUS RunRegisteredCallback(BOOT_MANAGER_CALLBACK Callback, VOID *const (&Args)[4]);

UINTN ForwardCount();
// The latest ForwardCallback call; all zero before the first.
const ForwardedCall &LastForward();

}  // namespace hook_harness
