// The resets the driver asks for: a warm reset when the boot manager must start over, a
// shutdown after a refused update capsule.
#include "hw_access.h"
#include "lib/firmware_helpers.h"

VOID ResetSystemAndHalt(EFI_RESET_TYPE ResetType) {
  gRT->ResetSystem(ResetType, EFI_SUCCESS, 0, nullptr);
  for (;;) CpuPause();
}
