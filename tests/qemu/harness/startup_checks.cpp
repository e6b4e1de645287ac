/*
 * Checks what the driver left behind once it has started: its registrations with the fake callback
 * registry, the handle carrying its protocol, and the protocol's contents. CheckStartup runs the
 * three in that order and returns the interface for the hook cases to call. Mismatches are
 * reported through the check helpers, and only an interface that cannot be found or has no Notify
 * makes the result null. The registry must be installed and the driver's registration done before
 * the call.
 */
#include "boot_manager_callback.h"
#include "cases.h"
#include "checks.h"
#include "console.h"
#include "fake_registry.h"
#include "harness.h"

namespace hook_harness {
namespace {
constexpr const CHAR16 *kWhere = u"start-up";

// The protocol lives on a handle of its own: exactly one handle carries it, and it is not the
// driver's image handle.
VOID CheckHookHandle(EFI_HANDLE DriverImage) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  const EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gPlatformHookProtocolGuid, nullptr, &Count, &Handles);
  if (!CheckSuccess(kWhere, u"LocateHandleBuffer of the hook protocol", Status)) return;
  CheckEqualDecimal(kWhere, u"handles carrying the hook protocol", 1, Count);
  // The comparison yields 0 or 1, and 0 is expected. Only the first handle is compared, since the
  // check above already reports any further ones.
  if (Count >= 1) CheckEqualDecimal(kWhere, u"hook protocol on the driver's image handle", 0, Handles[0] == DriverImage);
  // LocateHandleBuffer allocates the array from pool and leaves freeing it to the caller.
  gBS->FreePool(Handles);
}

// Start-up registers the Id 6 callback once and nothing else; every registration passes a
// NULL Context and an Out location.
VOID CheckStartupRegistrations() {
  CheckEqualDecimal(kWhere, u"Id 6 registrations", 1, RegistrationCountForId(BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE));
  CheckEqualDecimal(kWhere, u"Id 5 registrations", 0, RegistrationCountForId(BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS));
  // Dropped registrations are added so that a full record cannot hide extra ones: 1 recorded and 2
  // dropped give 3, which fails.
  CheckEqualDecimal(kWhere, u"registrations in all", 1, RegistrationCount() + RegistrationsDropped());
  for (UINTN I = 0; I < RegistrationCount(); ++I) {
    const CallbackRegistration &Record = Registration(I);
    // The Id goes into the label so that a failed check tells which registration it concerns.
    TextLine Where;
    Where.Append(kWhere).Append(u", registration of Id ").AppendDec(Record.Id);
    CheckNotNull(Where.Text(), u"callback", reinterpret_cast<const VOID *>(Record.Callback));
    CheckEqual(Where.Text(), u"Context", 0, reinterpret_cast<UINTN>(Record.Context));
    CheckNotNull(Where.Text(), u"Out", Record.Out);
  }
}
}  // namespace

const PLATFORM_HOOK_PROTOCOL *CheckStartup(EFI_HANDLE DriverImage) {
  CheckStartupRegistrations();
  CheckHookHandle(DriverImage);

  VOID *Interface = nullptr;
  const EFI_STATUS Status = gBS->LocateProtocol(&gPlatformHookProtocolGuid, nullptr, &Interface);
  if (!CheckSuccess(kWhere, u"LocateProtocol of the hook protocol", Status)) return nullptr;
  if (!CheckNotNull(kWhere, u"hook protocol interface", Interface)) return nullptr;
  const PLATFORM_HOOK_PROTOCOL *Hook = static_cast<const PLATFORM_HOOK_PROTOCOL *>(Interface);
  // A wrong identifier or value is reported without stopping, because the hook can still be
  // called; a null Notify cannot, hence the early return below.
  CheckGuid(kWhere, u"interface Identifier", gPlatformHookIdentifierGuid, Hook->Identifier);
  CheckEqual(kWhere, u"interface Value", PLATFORM_HOOK_INTERFACE_VALUE, Hook->Value);
  if (!CheckNotNull(kWhere, u"interface Notify", reinterpret_cast<const VOID *>(Hook->Notify))) return nullptr;
  return Hook;
}

}  // namespace hook_harness
