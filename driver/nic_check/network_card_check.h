// The network card authorization check at hook 0x10038.
#pragma once

#include "uefi/base.h"

// The check has not completed in this boot yet (starts TRUE, cleared once it completes).
extern BOOLEAN mNetworkCardCheckPending;

// Runs the check only when it is armed, enabled and pending (the first two flags belong to
// the fast-boot policy; nothing in this driver arms the check, so in this system the handler
// returns at once). Armed, it waits up to 7 s for the platform to accept the card, then either
// resets the machine, lets the boot go on, or has the POST message service report error 1802;
// a message that is not taken stops the boot. Returns EFI_SUCCESS, or EFI_NOT_FOUND when
// PLATFORM_DATA_PROTOCOL is missing or has no block, in which case the check stays pending.
EFI_STATUS EFIAPI CheckNetworkCardAuthorization(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
