// The refusal of an update capsule: the capsule variables go, the message stays on a cleared
// screen for 5 seconds, and the machine powers off.
#include "core/platform_variables.h"
#include "lib/firmware_helpers.h"
#include "secure_flash/capsule_authentication.h"

namespace {
constexpr CHAR16 kFailureMessage[] = u"Secure Flash Authentication failed!";
constexpr UINTN kMessageTimeUs = 5000000;
}  // namespace

VOID SecureFlashFail() {
  // Deleted whatever attributes the update path stored them with; the machine powers off
  // whether or not a deletion succeeded, so their statuses decide nothing.
  DeleteVariable(kCapsuleUpdateDataName, &EFI_CAPSULE_VENDOR_GUID);
  DeleteVariable(kCapsuleUpdateDataHddName, &EFI_CAPSULE_VENDOR_GUID);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = gST->ConOut;
  if (Console != nullptr) {
    Console->ClearScreen(Console);
    Console->OutputString(Console, kFailureMessage);
  }
  gBS->Stall(kMessageTimeUs);
  // A refused capsule must never reach the flash updater, even if the reset came back.
  ResetSystemAndHalt(EfiResetShutdown);
}
