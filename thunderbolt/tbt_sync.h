// Thunderbolt security-level synchronisation at hook 0x10011, phase 2.
#pragma once

#include "uefi/base.h"

EFI_STATUS EFIAPI TbtSyncSecurityLevel(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
