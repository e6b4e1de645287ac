/*
 * Turns a hook call into the signal of a UEFI event group. Each handler hands its group's GUID to
 * SignalEventGroup, which joins the group with a temporary event, signals it and lowers the TPL so
 * that the members run. No state is kept between calls.
 */
#include "core/event_groups.h"

#include "lib/firmware_helpers.h"
#include "platform_guids.h"

// CreateEventEx rejects an EVT_NOTIFY_SIGNAL event that has no notify function, so the temporary
// event gets one that does nothing.
VOID EFIAPI EmptyNotify(EFI_EVENT, VOID *) {}

EFI_STATUS SignalEventGroup(const EFI_GUID *Group) {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyNotify, nullptr, Group, &Event))) {
    // Without the temporary event the group is not signalled, yet the handler still reports
    // success.
    return EFI_SUCCESS;
  }
  gBS->SignalEvent(Event);
  gBS->CloseEvent(Event);
  // Dropping to TPL_APPLICATION runs every queued notification, the group members' among them,
  // before the hook call returns; then the caller's TPL comes back.
  const EFI_TPL Previous = SwitchTpl(TPL_APPLICATION);
  SwitchTpl(Previous);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignalEventGroup10011(UINT32, UINT32, VOID *, UINT32) {
  return SignalEventGroup(&gHook10011EventGroupGuid);
}
EFI_STATUS EFIAPI SignalEventGroup10021(UINT32, UINT32, VOID *, UINT32) {
  return SignalEventGroup(&gHook10021EventGroupGuid);
}
EFI_STATUS EFIAPI SignalEventGroup10030(UINT32, UINT32, VOID *, UINT32) {
  return SignalEventGroup(&gHook10030EventGroupGuid);
}
EFI_STATUS EFIAPI SignalEventGroup10020(UINT32, UINT32, VOID *, UINT32) {
  return SignalEventGroup(&gHook10020EventGroupGuid);
}
EFI_STATUS EFIAPI SignalEventGroup10012(UINT32, UINT32, VOID *, UINT32) {
  return SignalEventGroup(&gHook10012EventGroupGuid);
}
EFI_STATUS EFIAPI SignalEventGroup10018(UINT32, UINT32, VOID *, UINT32) {
  return SignalEventGroup(&gHook10018EventGroupGuid);
}
