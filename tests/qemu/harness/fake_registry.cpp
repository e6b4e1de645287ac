/*
 * Stands in for the boot manager's callback registry: it publishes a protocol whose two functions
 * write down what they are given, and lets the cases read it back. A case picks a recorded
 * callback and runs it through RunRegisteredCallback, whose flag marks a forwarded call as made
 * from inside it. The registry must be installed before the driver starts, so that the driver can
 * find it.
 */
#include "fake_registry.h"

#include "harness.h"

namespace hook_harness {
namespace {
constexpr UINTN kMaxRegistrations = 32;

constinit CallbackRegistration mRegistrations[kMaxRegistrations] = {};
constinit UINTN mRegistrationCount = 0;
constinit UINTN mRegistrationsDropped = 0;
constinit ForwardedCall mLastForward = {};
constinit UINTN mForwardCount = 0;
constinit bool mInsideCallback = false;
constinit EFI_HANDLE mRegistryHandle = nullptr;

EFI_STATUS EFIAPI FakeRegisterCallback(UINTN Id, BOOT_MANAGER_CALLBACK Callback, VOID *Context, VOID *Out) {
  if (mRegistrationCount == kMaxRegistrations) {
    // The caller still gets EFI_SUCCESS, so only this counter shows that the record is incomplete.
    ++mRegistrationsDropped;
  } else {
    mRegistrations[mRegistrationCount++] = {Id, Callback, Context, Out};
  }
  // The driver hands over an 8-byte location for the registry's own use; fill it, so that a
  // location too small or already gone shows up as damage rather than passing unnoticed.
  if (Out != nullptr) {
    // The low half goes first, 0x53544552 and then 0x52454749, in unaligned writes that ask
    // nothing of Out's alignment.
    WriteUnaligned32(Out, static_cast<UINT32>(kRegistrationOutValue));
    WriteUnaligned32(static_cast<UINT8 *>(Out) + 4, static_cast<UINT32>(kRegistrationOutValue >> 32));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeForwardCallback(VOID *Arg1, VOID *Arg2, VOID *Arg3, VOID *Arg4) {
  ++mForwardCount;
  mLastForward = {{Arg1, Arg2, Arg3, Arg4}, mInsideCallback};
  return EFI_SUCCESS;
}

constinit BOOT_MANAGER_CALLBACK_PROTOCOL mRegistry = {nullptr, FakeRegisterCallback, FakeForwardCallback};
}  // namespace

EFI_STATUS InstallFakeRegistry() {
  return gBS->InstallProtocolInterface(&mRegistryHandle, &gBootManagerCallbackProtocolGuid, EFI_NATIVE_INTERFACE,
                                       &mRegistry);
}

UINTN RegistrationCount() { return mRegistrationCount; }

UINTN RegistrationCountForId(UINTN Id) {
  UINTN Count = 0;
  for (UINTN I = 0; I < mRegistrationCount; ++I) {
    if (mRegistrations[I].Id == Id) ++Count;
  }
  return Count;
}

// Index must be below RegistrationCount(). Entries are never moved or removed, so the reference
// stays valid.
const CallbackRegistration &Registration(UINTN Index) { return mRegistrations[Index]; }
UINTN RegistrationsDropped() { return mRegistrationsDropped; }

// The mark is a single flag and not a depth, so these calls must not nest.
EFI_STATUS RunRegisteredCallback(BOOT_MANAGER_CALLBACK Callback, VOID *const (&Args)[4]) {
  mInsideCallback = true;
  const EFI_STATUS Status = Callback(Args[0], Args[1], Args[2], Args[3]);
  mInsideCallback = false;
  return Status;
}

UINTN ForwardCount() { return mForwardCount; }
const ForwardedCall &LastForward() { return mLastForward; }

}  // namespace hook_harness
