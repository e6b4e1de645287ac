#include "sim/firmware/handle_database.h"

#include <algorithm>

#include "sim/firmware/event_model.h"
#include "sim/report/guid_names.h"

namespace sim {

EFI_HANDLE HandleDatabase::NewHandle(const std::string &Label) {
  auto H = std::make_unique<SimHandle>();
  H->Id = NextId_++;
  H->Label = Label.empty() ? "handle " + std::to_string(H->Id) : Label;
  EFI_HANDLE Handle = H.get();
  Handles_.push_back(std::move(H));
  return Handle;
}

bool HandleDatabase::IsHandle(EFI_HANDLE Handle) const { return Find(Handle) != nullptr; }

SimHandle *HandleDatabase::Find(EFI_HANDLE Handle) const {
  for (const auto &H : Handles_) {
    if (H.get() == Handle) return H.get();
  }
  return nullptr;
}

EFI_STATUS HandleDatabase::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (*Handle != nullptr && !IsHandle(*Handle)) return EFI_INVALID_PARAMETER;
  if (*Handle != nullptr) {
    VOID *Existing = nullptr;
    if (!EFI_ERROR(HandleProtocol(*Handle, Guid, &Existing))) return EFI_INVALID_PARAMETER;
  } else {
    *Handle = NewHandle();
  }
  Find(*Handle)->Protocols.push_back({Guid, Interface});
  if (OnInstall) OnInstall(*Handle, Guid);
  // Notifications may register or close events: signal from a snapshot.
  std::vector<EFI_EVENT> ToSignal;
  for (const auto &R : Registrations_) {
    if (R->Guid == Guid) {
      R->Pending.push_back(*Handle);
      ToSignal.push_back(R->Event);
    }
  }
  for (EFI_EVENT Event : ToSignal) {
    if (Events_.IsOpen(Event)) Events_.Signal(Event);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface) {
  SimHandle *H = Find(Handle);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  auto It = std::find_if(H->Protocols.begin(), H->Protocols.end(),
                         [&](const ProtocolEntry &P) { return P.Guid == Guid && P.Interface == Interface; });
  if (It == H->Protocols.end()) return EFI_NOT_FOUND;
  H->Protocols.erase(It);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID **Interface) const {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  SimHandle *H = Find(Handle);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  for (const ProtocolEntry &P : H->Protocols) {
    if (P.Guid == Guid) {
      *Interface = P.Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS HandleDatabase::LocateProtocol(const EFI_GUID &Guid, VOID *Registration, VOID **Interface) {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  if (Registration != nullptr) {
    auto It = std::find_if(Registrations_.begin(), Registrations_.end(),
                           [&](const auto &R) { return R.get() == Registration; });
    if (It == Registrations_.end() || (*It)->Pending.empty()) return EFI_NOT_FOUND;
    EFI_HANDLE Next = (*It)->Pending.front();
    (*It)->Pending.erase((*It)->Pending.begin());
    return HandleProtocol(Next, Guid, Interface);
  }
  for (const auto &H : Handles_) {
    for (const ProtocolEntry &P : H->Protocols) {
      if (P.Guid == Guid) {
        *Interface = P.Interface;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HandleDatabase::RegisterNotify(const EFI_GUID &Guid, EFI_EVENT Event, VOID **Registration) {
  if (Registration == nullptr || !Events_.IsOpen(Event)) return EFI_INVALID_PARAMETER;
  auto R = std::make_unique<struct Registration>();
  R->Guid = Guid;
  R->Event = Event;
  *Registration = R.get();
  Registrations_.push_back(std::move(R));
  return EFI_SUCCESS;
}

std::vector<EFI_HANDLE> HandleDatabase::Handles(const EFI_GUID *Guid) const {
  std::vector<EFI_HANDLE> Out;
  for (const auto &H : Handles_) {
    if (H->Protocols.empty()) continue;
    if (Guid == nullptr ||
        std::any_of(H->Protocols.begin(), H->Protocols.end(), [&](const ProtocolEntry &P) { return P.Guid == *Guid; })) {
      Out.push_back(H.get());
    }
  }
  return Out;
}

void HandleDatabase::ForgetEvent(EFI_EVENT Event) {
  Registrations_.erase(std::remove_if(Registrations_.begin(), Registrations_.end(),
                                      [&](const auto &R) { return R->Event == Event; }),
                       Registrations_.end());
}

}  // namespace sim
