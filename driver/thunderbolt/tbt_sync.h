// Thunderbolt security-level synchronisation at hook 0x10011, phase 2. When the platform asked
// for it (TbtEnumerationModeSync = 0xC0) and MorvatSecurityConfig allows it, the controllers
// are brought to the level chosen in MorvatConfig, the user is told to restart when one was
// changed, the level reached is mirrored into Setup, Setup is written back with the attributes
// it was read with, and then the request is cleared. Any failure before Setup is written
// writes nothing, and a failure to write Setup clears nothing: the request stays raised for the
// next boot, which syncs again. The request is cleared last so that a power loss between the
// two writes cannot leave it cleared with Setup unwritten.
#pragma once

#include "uefi/base.h"

// Takes the dispatcher's arguments and uses none of them. Returns the first failing read's,
// the configuration's or POST_MESSAGE_PROTOCOL's lookup error, the Setup write's error, or the
// status of the request write.
EFI_STATUS EFIAPI TbtSyncSecurityLevel(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
