// The Wake-on-LAN boot option, handed to the boot-option service at hook 0x10030.
#pragma once

#include "uefi/base.h"

EFI_STATUS EFIAPI WolBootOptionHook(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
