#include "boot_manager_callback.h"
#include "cases.h"
#include "checks.h"
#include "console.h"
#include "fake_registry.h"
#include "harness.h"

namespace hook_harness {
namespace {
// The registry's arguments to a callback: four distinct addresses, so that a forwarded value
// can be told apart from any other and is still a valid pointer should someone read it.
constinit UINT64 mArgumentSlots[4] = {};

// Runs one registered callback at TPL_APPLICATION and checks that it passed the call on from
// inside: the Id 5 callback with its whole argument list, the Id 6 callback with its first
// argument.
VOID RunOne(const CallbackRegistration &Record, const CHAR16 *Run) {
  TextLine Where;
  Where.Append(u"Id ").AppendDec(Record.Id).Append(u" callback, ").Append(Run);
  if (!CheckNotNull(Where.Text(), u"callback", reinterpret_cast<const VOID *>(Record.Callback))) return;

  VOID *const Args[4] = {&mArgumentSlots[0], &mArgumentSlots[1], &mArgumentSlots[2], &mArgumentSlots[3]};
  const UINTN ForwardsBefore = ForwardCount();
  RunRegisteredCallback(Record.Callback, Args);

  CheckEqualDecimal(Where.Text(), u"ForwardCallback calls", 1, ForwardCount() - ForwardsBefore);
  CheckEqualDecimal(Where.Text(), u"TPL after the callback", TPL_APPLICATION, CurrentTpl());
  if (ForwardCount() == ForwardsBefore) return;
  const ForwardedCall &Forward = LastForward();
  CheckEqualDecimal(Where.Text(), u"ForwardCallback from inside the callback", 1, Forward.FromInsideCallback);
  const UINTN Forwarded = Record.Id == BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS ? 4 : 1;
  for (UINTN I = 0; I < Forwarded; ++I) {
    TextLine What;
    What.Append(u"forwarded argument ").AppendDec(I + 1);
    CheckEqual(Where.Text(), What.Text(), reinterpret_cast<UINTN>(Args[I]), reinterpret_cast<UINTN>(Forward.Args[I]));
  }
}
}  // namespace

VOID RunCallbackCases() {
  const CallbackRegistration *MemoryType = nullptr;
  // Only what was registered before the first run: a callback that registers again must not
  // keep this loop going.
  const UINTN Registered = RegistrationCount();
  for (UINTN I = 0; I < Registered; ++I) {
    const CallbackRegistration &Record = Registration(I);
    if (Record.Id != BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS && Record.Id != BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE) {
      continue;
    }
    TextLine Run;
    Run.Append(u"registration ").AppendDec(I + 1);
    RunOne(Record, Run.Text());
    if (Record.Id == BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE) MemoryType = &Record;
  }
  // A second run in the same boot has nothing left to record but must still pass the call on.
  if (MemoryType != nullptr) RunOne(*MemoryType, u"second run");
}

}  // namespace hook_harness
