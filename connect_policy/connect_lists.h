// The PCI connect lists of hooks 0x10011, 0x10021 and 0x10029, and the fast-path connect of the platform connect event group.
#pragma once

#include "uefi/base.h"

EFI_STATUS EFIAPI FastBootConnectHook10011(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
EFI_STATUS EFIAPI FastBootConnectHook10021(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
EFI_STATUS EFIAPI FastBootConnectHook10029(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);

// Runs on a signal of gPlatformConnectEventGroupGuid, at TPL_NOTIFY.
VOID EFIAPI FastBootConnectNotify(EFI_EVENT Event, VOID *Context);
