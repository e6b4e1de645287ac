/*
 * Keeps the open events, the current TPL and a queue of pending notifications per level. Signal
 * marks events and queues their notify functions, and both Signal and Restore then run whatever
 * lies above the TPL in force, on the caller's stack. The queue stores handles, which are the
 * addresses of the owned SimEvent objects, so Close has to take an event out of it before freeing
 * the object.
 */
#include "sim/firmware/event_model.h"

#include <algorithm>

#include "sim/firmware/platform.h"
#include "sim/emulation/call_driver.h"
#include "sim/trace/guid_names.h"

namespace sim {

// Misuse is only reported; the new level takes effect all the same.
EFI_TPL EventModel::Raise(EFI_TPL NewTpl) {
  const EFI_TPL Old = Tpl_;
  if (NewTpl < Old && OnMisuse) OnMisuse("RaiseTPL", "to " + TplName(NewTpl) + ", below the current " + TplName(Old), "");
  if (NewTpl > TPL_HIGH_LEVEL && OnMisuse) OnMisuse("RaiseTPL", "to " + TplName(NewTpl) + ", above TPL_HIGH_LEVEL", "");
  Tpl_ = NewTpl;
  return Old;
}

void EventModel::Restore(EFI_TPL OldTpl) {
  if (OldTpl > Tpl_ && OnMisuse) OnMisuse("RestoreTPL", "to " + TplName(OldTpl) + ", above the current " + TplName(Tpl_), "");
  // Runs before Tpl_ takes the lower level. Restoring from 31 to 4 with work queued at 8 and 16
  // runs 16, then 8, and only then settles at 4.
  DispatchAbove(OldTpl);
  Tpl_ = OldTpl;
}

void EventModel::DispatchAbove(EFI_TPL Floor) {
  for (;;) {
    auto Level = Queue_.begin();
    while (Level != Queue_.end() && Level->second.empty()) Level = Queue_.erase(Level);
    if (Level == Queue_.end() || Level->first <= Floor) return;
    const EFI_TPL Saved = Tpl_;
    const EFI_TPL NotifyTpl = Level->first;
    Tpl_ = NotifyTpl;
    EFI_EVENT Handle = Level->second.front();
    Level->second.pop_front();
    SimEvent *E = Find(Handle);
    if (E != nullptr) {
      // Both flags are cleared before the call so that the notify function can signal its own
      // event again and have it queued anew.
      E->Queued = false;
      if ((E->Type & EVT_NOTIFY_SIGNAL) != 0) E->Signaled = false;
      if (OnNotify) OnNotify(*E, Tpl_);
      // The notification may close its own event; nothing of it is touched afterwards.
      const std::string Label = E->Label;
      CallDriver(E->Notify, Handle, E->Context);
      // A notify function leaves the TPL as it found it; the firmware would go on at the wrong one.
      if (Tpl_ != NotifyTpl && OnMisuse) {
        OnMisuse("notify function", "returned at " + TplName(Tpl_) + ", called at " + TplName(NotifyTpl), Label);
      }
      if (OnNotifyReturned) OnNotifyReturned(Label);
    }
    Tpl_ = std::max(Saved, Floor);
  }
}

EFI_STATUS EventModel::Create(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                              const EFI_GUID *Group, EFI_EVENT *Event) {
  if (Event == nullptr) return EFI_INVALID_PARAMETER;
  if ((Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) == (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) return EFI_INVALID_PARAMETER;
  // Types with neither notify flag need no function, and their NotifyTpl is not checked.
  if ((Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0) {
    if (Notify == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl > TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  auto E = std::make_unique<SimEvent>();
  E->Type = Type;
  E->NotifyTpl = NotifyTpl;
  E->Notify = Notify;
  E->Context = Context;
  if (Group != nullptr) E->Group = *Group;
  E->Id = NextId_++;
  E->Label = NameOf ? NameOf(Notify) : "";
  EFI_EVENT Handle = E.get();
  Events_[Handle] = std::move(E);
  *Event = Handle;
  return EFI_SUCCESS;
}

void EventModel::SignalOne(SimEvent &E) {
  if (E.Signaled) return;
  E.Signaled = true;
  if ((E.Type & EVT_NOTIFY_SIGNAL) != 0 && !E.Queued) {
    E.Queued = true;
    Queue_[E.NotifyTpl].push_back(&E);
  }
}

EFI_STATUS EventModel::Signal(EFI_EVENT Event) {
  SimEvent *E = Find(Event);
  if (E == nullptr) return EFI_INVALID_PARAMETER;
  if (E->Group) {
    const EFI_GUID Group = *E->Group;
    // SignalOne only queues, so no notification can close a member while this list is walked; they
    // run in DispatchAbove once the whole group is marked.
    for (const SimEvent *Member : All()) {
      if (Member->Group && *Member->Group == Group) SignalOne(*Find(const_cast<SimEvent *>(Member)));
    }
  } else {
    SignalOne(*E);
  }
  DispatchAbove(Tpl_);
  return EFI_SUCCESS;
}

EFI_STATUS EventModel::Close(EFI_EVENT Event) {
  auto It = Events_.find(Event);
  if (It == Events_.end()) return EFI_INVALID_PARAMETER;
  for (auto &[Tpl, Pending] : Queue_) Pending.erase(std::remove(Pending.begin(), Pending.end(), Event), Pending.end());
  Events_.erase(It);
  return EFI_SUCCESS;
}

// Consumes the signaled state: a second Check without a new Signal answers EFI_NOT_READY. Events
// with a signal notification are refused, since DispatchAbove clears their state.
EFI_STATUS EventModel::Check(EFI_EVENT Event) {
  SimEvent *E = Find(Event);
  if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
  if (!E->Signaled) return EFI_NOT_READY;
  E->Signaled = false;
  return EFI_SUCCESS;
}

SimEvent *EventModel::Find(EFI_EVENT Event) {
  auto It = Events_.find(Event);
  return It == Events_.end() ? nullptr : It->second.get();
}

std::vector<const SimEvent *> EventModel::Members(const EFI_GUID &Group) const {
  std::vector<const SimEvent *> Out;
  for (const auto &[Handle, E] : Events_) {
    if (E->Group && *E->Group == Group) Out.push_back(E.get());
  }
  return Out;
}

std::vector<const SimEvent *> EventModel::All() const {
  std::vector<const SimEvent *> Out;
  for (const auto &[Handle, E] : Events_) Out.push_back(E.get());
  // Map order is the order of addresses and can vary between runs; Ids rise with creation, so
  // group members are queued oldest first.
  std::sort(Out.begin(), Out.end(), [](const SimEvent *A, const SimEvent *B) { return A->Id < B->Id; });
  return Out;
}

}  // namespace sim
