// The network card authorization check at hook 0x10038.
#pragma once

#include "uefi/base.h"

EFI_STATUS EFIAPI CheckNetworkCardAuthorization(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
