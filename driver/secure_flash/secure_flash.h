// Firmware update capsule authentication at hook 0x10015.
#pragma once

#include "uefi/base.h"

EFI_STATUS EFIAPI SecureFlashAuthenticate(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
