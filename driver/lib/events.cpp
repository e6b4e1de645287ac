// Protocol-installation notifications and TPL switching.
#include "lib/firmware_helpers.h"

EFI_EVENT CreateProtocolNotifyEvent(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl,
                                    EFI_EVENT_NOTIFY NotifyFunction, VOID **Registration) {
  EFI_EVENT Event = nullptr;
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, nullptr, &Event);
  gBS->RegisterProtocolNotify(ProtocolGuid, Event, Registration);
  // Signalled after the registration, so that an instance installed just before it is not missed.
  gBS->SignalEvent(Event);
  return Event;
}

EFI_TPL SwitchTpl(EFI_TPL NewTpl) {
  // RaiseTPL may only go up and RestoreTPL only down; starting from the top reaches NewTpl either
  // way.
  const EFI_TPL Previous = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(NewTpl);
  return Previous;
}
