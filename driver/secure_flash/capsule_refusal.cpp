// The refusal of an update capsule: the capsule variables go, the message stays on a cleared
// screen for 5 seconds, and the machine powers off.
#include "core/platform_variables.h"
#include "lib/firmware_helpers.h"
#include "secure_flash/capsule_authentication.h"

namespace {
constexpr CHAR16 kFailureMessage[] = u"Secure Flash Authentication failed!";
constexpr UINTN kMessageTimeUs = 5000000;

VOID DeleteCapsuleVariable(const CHAR16 *Name) {
  gRT->SetVariable(Name, &EFI_CAPSULE_VENDOR_GUID, VARIABLE_ATTRIBUTES_NV_BS_RT, 0, nullptr);
}
}  // namespace

VOID SecureFlashFail() {
  DeleteCapsuleVariable(kCapsuleUpdateDataName);
  DeleteCapsuleVariable(kCapsuleUpdateDataHddName);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = gST->ConOut;
  if (Console != nullptr) {
    Console->ClearScreen(Console);
    Console->OutputString(Console, kFailureMessage);
  }
  gBS->Stall(kMessageTimeUs);
  // A refused capsule must never reach the flash updater, even if the reset came back.
  ResetSystemAndHalt(EfiResetShutdown);
}
