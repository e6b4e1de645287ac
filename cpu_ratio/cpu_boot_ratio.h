// The processors' boot performance ratio, set at hook 0x10037.
#pragma once

#include "uefi/base.h"

EFI_STATUS EFIAPI CpuBootRatioHook(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
