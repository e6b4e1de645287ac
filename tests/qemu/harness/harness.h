// State every part of the harness shares: the firmware tables handed to the entry point, and
// the few helpers that read the machine's state the way a boot manager can.
#pragma once

#include "uefi/base.h"
#include "uefi/system_table.h"

namespace hook_harness {

extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
extern EFI_HANDLE gImageHandle;

// The TPL the caller runs at. UEFI has no query for it: raising to TPL_HIGH_LEVEL returns it,
// and restoring at once puts it back.
EFI_TPL CurrentTpl();

}  // namespace hook_harness
