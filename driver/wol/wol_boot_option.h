// The Wake-on-LAN boot option, handed to the boot-option service at hook 0x10030: once per
// boot the Wake-on-LAN state is found (the port pair, or on an S4 resume the state stored on
// the previous boot) and recorded in MorvatWolInfo, the variable LWO is read or created with
// the default record, and when the state is exactly 1 its boot option goes to the service.
#pragma once

#include "uefi/base.h"

// Listed in both phases of hook 0x10030; only the first call of a boot does the work. Returns
// EFI_SUCCESS, or the error of locating BOOT_OPTION_SERVICE_PROTOCOL (then nothing is done on
// this boot).
EFI_STATUS EFIAPI WolBootOptionHook(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
