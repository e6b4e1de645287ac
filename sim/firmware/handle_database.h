// Handles and the protocol interfaces installed on them, with protocol-installation
// notifications (RegisterProtocolNotify) and the open-protocol records OpenProtocol and
// CloseProtocol keep, as the firmware keeps them. A handle goes away with its last protocol;
// its memory stays, so that a stale handle is told apart from a pointer that never was one.
// An uninstalled interface whose size is known is poisoned (sim/firmware/interface_poison.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/firmware/interface_poison.h"
#include "uefi/base.h"

namespace sim {

class EventModel;

// One OpenProtocol that CloseProtocol has not undone yet.
struct OpenRecord {
  EFI_HANDLE Agent = nullptr;
  EFI_HANDLE Controller = nullptr;
  UINT32 Attributes = 0;
  uint32_t Count = 1;
};

struct ProtocolEntry {
  EFI_GUID Guid;
  VOID *Interface;
  size_t Size = 0;  // bytes of the interface, 0 when unknown
  std::vector<OpenRecord> Opens;
};

struct SimHandle {
  uint64_t Id = 0;
  std::string Label;
  std::vector<ProtocolEntry> Protocols;
};

class HandleDatabase {
 public:
  explicit HandleDatabase(EventModel &Events) : Events_(Events) {}

  // Size, when known, lets an uninstallation poison the interface.
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface, size_t Size = 0);
  // As UninstallProtocolInterface: an interface opened BY_DRIVER is first taken from its
  // drivers (StopAgent); one still open then stays installed and the answer is
  // EFI_ACCESS_DENIED, a misuse.
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID **Interface) const;
  // As OpenProtocol and CloseProtocol, with their parameter rules (a breach is a misuse) and
  // the BY_DRIVER and EXCLUSIVE conflicts.
  EFI_STATUS Open(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID **Interface, EFI_HANDLE Agent, EFI_HANDLE Controller,
                  UINT32 Attributes);
  EFI_STATUS Close(EFI_HANDLE Handle, const EFI_GUID &Guid, EFI_HANDLE Agent, EFI_HANDLE Controller);
  EFI_STATUS LocateProtocol(const EFI_GUID &Guid, VOID *Registration, VOID **Interface);
  EFI_STATUS RegisterNotify(const EFI_GUID &Guid, EFI_EVENT Event, VOID **Registration);
  // Handles in creation order: all of them, or those carrying Guid.
  std::vector<EFI_HANDLE> Handles(const EFI_GUID *Guid = nullptr) const;
  // Drops the notifications of a closed event.
  void ForgetEvent(EFI_EVENT Event);

  bool IsHandle(EFI_HANDLE Handle) const;
  // A handle that existed and went away with its last protocol.
  bool WasHandle(EFI_HANDLE Handle) const;
  SimHandle *Find(EFI_HANDLE Handle) const;
  EFI_HANDLE NewHandle(const std::string &Label = "");
  bool Has(const EFI_GUID &Guid) const { return !Handles(&Guid).empty(); }
  // The installed protocol whose interface lies at or over Address, or nullptr.
  const ProtocolEntry *InterfaceCovering(const VOID *Address) const;
  // Opens still recorded for which the UEFI rules want a CloseProtocol (BY_DRIVER,
  // BY_CHILD_CONTROLLER, EXCLUSIVE), made by Agent.
  std::vector<std::pair<const SimHandle *, const ProtocolEntry *>> OpensNeedingClose(EFI_HANDLE Agent) const;

  // Reports each installation (for the trace and for the variable-write protocol).
  std::function<void(EFI_HANDLE, const EFI_GUID &)> OnInstall;
  // A breach of the rules of these services: the service and the rule.
  std::function<void(const std::string &Service, const std::string &Rule)> OnMisuse;
  // Asks the driver Agent to stop managing Controller (what DisconnectController does).
  std::function<void(EFI_HANDLE Controller, EFI_HANDLE Agent)> StopAgent;
  // Names a GUID for misuse reports.
  std::function<std::string(const EFI_GUID &)> GuidText;

  InterfacePoison &Poison() { return Poison_; }

 private:
  struct Registration {
    EFI_GUID Guid;
    EFI_EVENT Event;
    std::vector<EFI_HANDLE> Pending;  // installed since the last ByRegisterNotify lookup
  };
  ProtocolEntry *Entry(SimHandle *H, const EFI_GUID &Guid) const;
  void Misuse(const std::string &Service, const std::string &Rule) const;
  std::string Name(const EFI_GUID &Guid) const;
  void Remove(SimHandle *H);

  EventModel &Events_;
  std::vector<std::unique_ptr<SimHandle>> Handles_;
  std::vector<std::unique_ptr<SimHandle>> Removed_;
  std::vector<std::unique_ptr<Registration>> Registrations_;
  uint64_t NextId_ = 1;
  InterfacePoison Poison_;
};

}  // namespace sim
