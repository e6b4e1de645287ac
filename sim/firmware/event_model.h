// Events and task priority levels as a DXE core keeps them: notifications queue at their
// TPL and run, highest level first, whenever the TPL drops below it; signalling one member
// of an event group signals the whole group.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uefi/base.h"

namespace sim {

struct SimEvent {
  UINT32 Type = 0;
  EFI_TPL NotifyTpl = 0;
  EFI_EVENT_NOTIFY Notify = nullptr;
  VOID *Context = nullptr;
  std::optional<EFI_GUID> Group;
  bool Signaled = false;
  bool Queued = false;
  uint64_t Id = 0;
  std::string Label;  // for the trace: the notify function's name or a test's label
};

class EventModel {
 public:
  // Reports each notification as it runs (for the trace).
  std::function<void(const SimEvent &, EFI_TPL)> OnNotify;
  // Reports that a notification returned, with its event's label.
  std::function<void(const std::string &)> OnNotifyReturned;
  // Reports a breach of the TPL rules: the service, the rule, and the culprit when it is known
  // here (a notify function); empty when it is the driver function calling the service.
  std::function<void(const std::string &Service, const std::string &Rule, const std::string &Caller)> OnMisuse;

  EFI_TPL CurrentTpl() const { return Tpl_; }
  EFI_TPL Raise(EFI_TPL NewTpl);
  void Restore(EFI_TPL OldTpl);

  EFI_STATUS Create(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                    const EFI_GUID *Group, EFI_EVENT *Event);
  EFI_STATUS Signal(EFI_EVENT Event);
  EFI_STATUS Close(EFI_EVENT Event);
  EFI_STATUS Check(EFI_EVENT Event);

  SimEvent *Find(EFI_EVENT Event);
  bool IsOpen(EFI_EVENT Event) const { return Events_.count(Event) != 0; }
  size_t OpenCount() const { return Events_.size(); }
  std::vector<const SimEvent *> Members(const EFI_GUID &Group) const;
  std::vector<const SimEvent *> All() const;
  std::function<std::string(EFI_EVENT_NOTIFY)> NameOf;

 private:
  void SignalOne(SimEvent &E);
  // Runs queued notifications above Floor, highest TPL first, FIFO within a level.
  void DispatchAbove(EFI_TPL Floor);

  EFI_TPL Tpl_ = TPL_APPLICATION;
  std::map<EFI_EVENT, std::unique_ptr<SimEvent>> Events_;
  std::map<EFI_TPL, std::deque<EFI_EVENT>, std::greater<EFI_TPL>> Queue_;
  uint64_t NextId_ = 1;
};

}  // namespace sim
