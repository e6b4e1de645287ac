// Not built yet: needs the device path checks, which land separately. Until then the Windows
// Boot Manager is never first, so the fast path never applies.
#include "connect_policy/fast_boot_policy.h"

BOOLEAN IsWindowsBootManagerPath(const EFI_DEVICE_PATH_PROTOCOL *) { return FALSE; }
BOOLEAN IsWindowsBootManagerOption(UINT16) { return FALSE; }
BOOLEAN IsWindowsBootManagerFirst() { return FALSE; }
