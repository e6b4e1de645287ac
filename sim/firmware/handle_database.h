// Handles and the protocol interfaces installed on them, with protocol-installation
// notifications (RegisterProtocolNotify) as the firmware keeps them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uefi/base.h"

namespace sim {

class EventModel;

struct ProtocolEntry {
  EFI_GUID Guid;
  VOID *Interface;
};

struct SimHandle {
  uint64_t Id = 0;
  std::string Label;
  std::vector<ProtocolEntry> Protocols;
};

class HandleDatabase {
 public:
  explicit HandleDatabase(EventModel &Events) : Events_(Events) {}

  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface);
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID **Interface) const;
  EFI_STATUS LocateProtocol(const EFI_GUID &Guid, VOID *Registration, VOID **Interface);
  EFI_STATUS RegisterNotify(const EFI_GUID &Guid, EFI_EVENT Event, VOID **Registration);
  // Handles in creation order: all of them, or those carrying Guid.
  std::vector<EFI_HANDLE> Handles(const EFI_GUID *Guid = nullptr) const;
  // Drops the notifications of a closed event.
  void ForgetEvent(EFI_EVENT Event);

  bool IsHandle(EFI_HANDLE Handle) const;
  SimHandle *Find(EFI_HANDLE Handle) const;
  EFI_HANDLE NewHandle(const std::string &Label = "");
  bool Has(const EFI_GUID &Guid) const { return !Handles(&Guid).empty(); }

  // Reports each installation (for the trace and for the variable-write protocol).
  std::function<void(EFI_HANDLE, const EFI_GUID &)> OnInstall;

 private:
  struct Registration {
    EFI_GUID Guid;
    EFI_EVENT Event;
    std::vector<EFI_HANDLE> Pending;  // installed since the last ByRegisterNotify lookup
  };
  EventModel &Events_;
  std::vector<std::unique_ptr<SimHandle>> Handles_;
  std::vector<std::unique_ptr<Registration>> Registrations_;
  uint64_t NextId_ = 1;
};

}  // namespace sim
