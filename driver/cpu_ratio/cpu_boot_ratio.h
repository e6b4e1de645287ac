// The processors' boot performance ratio, set at hook 0x10037: one of three ratio bytes of the
// platform data block, chosen from embedded-controller registers, is written into
// IA32_PERF_CTL on the boot processor and then on every application processor.
#pragma once

#include "uefi/base.h"

// Needs EC_ACCESS_PROTOCOL, EFI_MP_SERVICES_PROTOCOL and PLATFORM_DATA_PROTOCOL; without any of
// them nothing is read or written. Arguments are ignored; always EFI_SUCCESS.
EFI_STATUS EFIAPI CpuBootRatioHook(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
