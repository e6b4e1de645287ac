// EvaluateFastBootPolicy and the module flags that hold its facts.
#include "connect_policy/fast_boot_policy.h"
#include "keep_symbol.h"

#include "lib/firmware_helpers.h"
#include "uefi/hob.h"
#include "uefi/legacy_bios.h"

KEEP_SYMBOL BOOLEAN mLegacyBiosPresent = TRUE;
KEEP_SYMBOL BOOLEAN mS4Resume = FALSE;
KEEP_SYMBOL BOOLEAN mFullConnectRequired = TRUE;
KEEP_SYMBOL BOOLEAN mWindowsBootManagerFirst = FALSE;
BOOLEAN mNetworkCardCheckArmed = FALSE;
BOOLEAN mNetworkCardCheckEnabled = TRUE;

BOOLEAN EvaluateFastBootPolicy() {
  VOID *LegacyBios = nullptr;
  mLegacyBiosPresent = !EFI_ERROR(gBS->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, &LegacyBios));
  // No HOB list, or a first HOB that is not a PHIT HOB, reads as a full-configuration boot:
  // not a resume, so no fast path.
  mNetworkCardCheckArmed = FALSE;
  mS4Resume = GetBootMode() == BOOT_ON_S4_RESUME;
  mFullConnectRequired = IsFullConnectRequired();
  mWindowsBootManagerFirst = IsWindowsBootManagerFirst();
  return !mLegacyBiosPresent && mS4Resume && !mFullConnectRequired && mWindowsBootManagerFirst;
}
