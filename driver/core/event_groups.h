// Hook points passed on to the rest of the firmware as UEFI event groups. Each handler signals
// its group and lets the members' notifications run before it returns.
#pragma once

#include "uefi/base.h"

EFI_STATUS SignalEventGroup(const EFI_GUID *Group);
VOID EFIAPI EmptyNotify(EFI_EVENT Event, VOID *Context);

EFI_STATUS EFIAPI SignalEventGroup10011(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
EFI_STATUS EFIAPI SignalEventGroup10021(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
EFI_STATUS EFIAPI SignalEventGroup10030(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
EFI_STATUS EFIAPI SignalEventGroup10020(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
EFI_STATUS EFIAPI SignalEventGroup10012(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
EFI_STATUS EFIAPI SignalEventGroup10018(UINT32 HookId, UINT32 Phase, VOID *Context, UINT32 Extra);
