/*
 * Records which protocol interfaces sit on which handles, who has opened them, and who waits for
 * new ones. Install and Uninstall change the entries, Open and Close keep a list of OpenRecords on
 * each, and those records decide whether a later driver or exclusive open, or an uninstall, may go
 * ahead. StopAgent and signalled events can run code that comes back into this object in the
 * middle of a call. A handle that loses its last protocol moves from Handles_ to Removed_, which
 * lets a stale handle be told from a wild pointer.
 */
#include "sim/firmware/handle_database.h"

#include <algorithm>

#include "sim/firmware/event_model.h"
#include "sim/trace/guid_names.h"
#include "uefi/system_table.h"

namespace sim {
namespace {

constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 kByChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

// Compares whole values, not bits: an open mode is one of the seven values AttributeName lists,
// and BY_DRIVER|EXCLUSIVE is the one combination.
bool NeedsAgent(UINT32 A) { return A == kByChild || A == kByDriver || A == (kByDriver | kExclusive) || A == kExclusive; }
bool NeedsController(UINT32 A) { return A == kByChild || A == kByDriver || A == (kByDriver | kExclusive); }
bool NeedsClose(UINT32 A) { return NeedsAgent(A); }

std::string AttributeName(UINT32 A) {
  switch (A) {
    case kByHandle: return "BY_HANDLE_PROTOCOL";
    case kGet: return "GET_PROTOCOL";
    case kTest: return "TEST_PROTOCOL";
    case kByChild: return "BY_CHILD_CONTROLLER";
    case kByDriver: return "BY_DRIVER";
    case kByDriver | kExclusive: return "BY_DRIVER|EXCLUSIVE";
    case kExclusive: return "EXCLUSIVE";
    default: return "attributes " + std::to_string(A);
  }
}

}  // namespace

EFI_HANDLE HandleDatabase::NewHandle(const std::string &Label) {
  auto H = std::make_unique<SimHandle>();
  H->Id = NextId_++;
  H->Label = Label.empty() ? "handle " + std::to_string(H->Id) : Label;
  // The object's own address is the handle; it is allocated separately, so it stays put when
  // Handles_ grows or ownership passes to Removed_.
  EFI_HANDLE Handle = H.get();
  Handles_.push_back(std::move(H));
  return Handle;
}

bool HandleDatabase::IsHandle(EFI_HANDLE Handle) const { return Find(Handle) != nullptr; }

// Removed objects are kept rather than freed, so their addresses cannot come back as new handles
// while Removed_ holds them.
bool HandleDatabase::WasHandle(EFI_HANDLE Handle) const {
  return std::any_of(Removed_.begin(), Removed_.end(), [&](const auto &H) { return H.get() == Handle; });
}

// Compares addresses without following Handle, so a null, stale or wild pointer just gives null.
SimHandle *HandleDatabase::Find(EFI_HANDLE Handle) const {
  for (const auto &H : Handles_) {
    if (H.get() == Handle) return H.get();
  }
  return nullptr;
}

// The result points into H->Protocols and can go bad as soon as an entry is added or removed
// there. A null H is accepted, so the call can be chained with Find.
ProtocolEntry *HandleDatabase::Entry(SimHandle *H, const EFI_GUID &Guid) const {
  if (H == nullptr) return nullptr;
  for (ProtocolEntry &P : H->Protocols) {
    if (P.Guid == Guid) return &P;
  }
  return nullptr;
}

void HandleDatabase::Misuse(const std::string &Service, const std::string &Rule) const {
  if (OnMisuse) OnMisuse(Service, Rule);
}

std::string HandleDatabase::Name(const EFI_GUID &Guid) const { return GuidText ? GuidText(Guid) : GuidName(Guid); }

EFI_STATUS HandleDatabase::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface, size_t Size) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (*Handle != nullptr && !IsHandle(*Handle)) return EFI_INVALID_PARAMETER;
  if (*Handle != nullptr) {
    VOID *Existing = nullptr;
    if (!EFI_ERROR(HandleProtocol(*Handle, Guid, &Existing))) return EFI_INVALID_PARAMETER;
  } else {
    *Handle = NewHandle();
  }
  Poison_.Restore(Interface);
  Find(*Handle)->Protocols.push_back({Guid, Interface, Size, {}});
  if (OnInstall) OnInstall(*Handle, Guid);
  // Notifications may register or close events: signal from a snapshot.
  std::vector<EFI_EVENT> ToSignal;
  for (const auto &R : Registrations_) {
    if (R->Guid == Guid) {
      // Every matching registration gets the handle before the first event is signalled, so a
      // notify function that runs at once finds it through LocateProtocol.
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
  if (H == nullptr) {
    if (!WasHandle(Handle)) Misuse("UninstallProtocolInterface", "called with a pointer that is not a handle");
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *P = Entry(H, Guid);
  if (P == nullptr || P->Interface != Interface) return EFI_NOT_FOUND;
  // The drivers that manage the interface are asked to stop first, as DisconnectController.
  std::vector<EFI_HANDLE> Agents;
  for (const OpenRecord &O : P->Opens) {
    // Collected before StopAgent runs, since a stopping driver may close its opens and so change
    // P->Opens. An agent with several records is asked once.
    if ((O.Attributes & kByDriver) != 0 && std::find(Agents.begin(), Agents.end(), O.Agent) == Agents.end()) Agents.push_back(O.Agent);
  }
  for (EFI_HANDLE Agent : Agents) {
    if (StopAgent) StopAgent(Handle, Agent);
  }
  // StopAgent may have led to the removal of the protocol, the handle or other entries, so neither
  // H nor P can be reused. Entry turns a null H into a null P.
  H = Find(Handle);
  P = Entry(H, Guid);
  if (P == nullptr || P->Interface != Interface) return EFI_SUCCESS;  // went with its drivers
  for (const OpenRecord &O : P->Opens) {
    // Opens by handle, by GET_PROTOCOL or for a child do not block the removal; a driver that
    // stayed on or an exclusive opener does.
    if ((O.Attributes & (kByDriver | kExclusive)) != 0) {
      const SimHandle *A = Find(O.Agent);
      Misuse("UninstallProtocolInterface", "uninstalls " + Name(Guid) + ", still opened " + AttributeName(O.Attributes) + " by " +
                                               (A != nullptr ? A->Label : "an agent that is gone"));
      return EFI_ACCESS_DENIED;
    }
  }
  // Copied first: erasing the entry leaves P dangling.
  const size_t Size = P->Size;
  H->Protocols.erase(H->Protocols.begin() + (P - H->Protocols.data()));
  Poison_.Poison(Interface, Size, Name(Guid));
  if (H->Protocols.empty()) Remove(H);
  return EFI_SUCCESS;
}

void HandleDatabase::Remove(SimHandle *H) {
  // Otherwise LocateProtocol could take a handle that is gone from a registration's pending list.
  for (const auto &R : Registrations_) std::erase(R->Pending, static_cast<EFI_HANDLE>(H));
  auto It = std::find_if(Handles_.begin(), Handles_.end(), [&](const auto &P) { return P.get() == H; });
  if (It == Handles_.end()) return;
  Removed_.push_back(std::move(*It));
  Handles_.erase(It);
}

// Leaves no OpenRecord, so a pointer fetched this way neither blocks Uninstall nor shows up in
// OpensNeedingClose.
EFI_STATUS HandleDatabase::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID **Interface) const {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  SimHandle *H = Find(Handle);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  const ProtocolEntry *P = Entry(H, Guid);
  if (P == nullptr) return EFI_UNSUPPORTED;
  *Interface = P->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::Open(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID **Interface, EFI_HANDLE Agent,
                                EFI_HANDLE Controller, UINT32 Attributes) {
  const std::string Service = "OpenProtocol";
  switch (Attributes) {
    case kByHandle: case kGet: case kTest: case kByChild: case kByDriver: case kByDriver | kExclusive: case kExclusive:
      break;
    default:
      Misuse(Service, "attributes " + std::to_string(Attributes) + " are none of the open modes");
      return EFI_INVALID_PARAMETER;
  }
  if (Interface == nullptr && Attributes != kTest) {
    Misuse(Service, "Interface is NULL with " + AttributeName(Attributes));
    return EFI_INVALID_PARAMETER;
  }
  if (Interface != nullptr && Attributes != kTest) *Interface = nullptr;
  SimHandle *H = Find(Handle);
  if (H == nullptr) {
    if (!WasHandle(Handle)) Misuse(Service, "called with a pointer that is not a handle");
    return EFI_INVALID_PARAMETER;
  }
  if (NeedsAgent(Attributes) && !IsHandle(Agent)) {
    Misuse(Service, AttributeName(Attributes) + " without a valid AgentHandle");
    return EFI_INVALID_PARAMETER;
  }
  if (NeedsController(Attributes) && !IsHandle(Controller)) {
    Misuse(Service, AttributeName(Attributes) + " without a valid ControllerHandle");
    return EFI_INVALID_PARAMETER;
  }
  if (Attributes == kByChild && Controller == Handle) {
    Misuse(Service, "BY_CHILD_CONTROLLER with ControllerHandle equal to the handle itself");
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *P = Entry(H, Guid);
  if (P == nullptr) return EFI_UNSUPPORTED;

  const bool Exclusive = (Attributes & kExclusive) != 0;
  const bool ByDriver = (Attributes & kByDriver) != 0;
  if (ByDriver || Exclusive) {
    for (const OpenRecord &O : P->Opens) {
      // Against an exclusive opener only the identical request by the same agent is answered with
      // the interface, as EFI_ALREADY_STARTED; other driver or exclusive requests are refused.
      if ((O.Attributes & kExclusive) != 0) {
        if (O.Agent == Agent && Attributes == O.Attributes) {
          *Interface = P->Interface;
          return EFI_ALREADY_STARTED;
        }
        return EFI_ACCESS_DENIED;
      }
    }
    std::vector<EFI_HANDLE> Others;
    // Say driver A holds the protocol BY_DRIVER. A asking the same again gets EFI_ALREADY_STARTED,
    // B asking BY_DRIVER gets EFI_ACCESS_DENIED, and B asking with EXCLUSIVE puts A in Others to
    // be stopped. A asking with EXCLUSIVE is not made to stop itself.
    for (const OpenRecord &O : P->Opens) {
      if ((O.Attributes & kByDriver) == 0) continue;
      if (O.Agent == Agent && !Exclusive) {
        *Interface = P->Interface;
        return EFI_ALREADY_STARTED;
      }
      if (!Exclusive) return EFI_ACCESS_DENIED;
      if (O.Agent != Agent) Others.push_back(O.Agent);
    }
    // An exclusive open takes the interface from the drivers that manage it.
    for (EFI_HANDLE Other : Others) {
      if (StopAgent) StopAgent(Handle, Other);
    }
    P = Entry(Find(Handle), Guid);
    if (P == nullptr) return EFI_UNSUPPORTED;
    // A driver that did not let go when asked keeps its record, and the exclusive open fails.
    for (const OpenRecord &O : P->Opens) {
      if ((O.Attributes & kByDriver) != 0 && O.Agent != Agent) return EFI_ACCESS_DENIED;
    }
  }
  // A test leaves no trace: Interface is not written and no record is made.
  if (Attributes != kTest) {
    *Interface = P->Interface;
    auto Same = std::find_if(P->Opens.begin(), P->Opens.end(), [&](const OpenRecord &O) {
      return O.Agent == Agent && O.Controller == Controller && O.Attributes == Attributes;
    });
    if (Same != P->Opens.end()) {
      ++Same->Count;
    } else {
      P->Opens.push_back({Agent, Controller, Attributes, 1});
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::Close(EFI_HANDLE Handle, const EFI_GUID &Guid, EFI_HANDLE Agent, EFI_HANDLE Controller) {
  const std::string Service = "CloseProtocol";
  SimHandle *H = Find(Handle);
  if (H == nullptr) {
    if (!WasHandle(Handle)) Misuse(Service, "called with a pointer that is not a handle");
    return EFI_INVALID_PARAMETER;
  }
  if (!IsHandle(Agent)) {
    Misuse(Service, "AgentHandle is not a valid handle");
    return EFI_INVALID_PARAMETER;
  }
  // Null is allowed, as modes such as GET_PROTOCOL may have been opened without a controller.
  if (Controller != nullptr && !IsHandle(Controller)) {
    Misuse(Service, "ControllerHandle is not a valid handle");
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *P = Entry(H, Guid);
  if (P == nullptr) {
    Misuse(Service, "closes " + Name(Guid) + ", which " + H->Label + " does not carry");
    return EFI_NOT_FOUND;
  }
  const size_t Before = P->Opens.size();
  // One close drops every record of this agent and controller, whatever its mode or Count: after
  // two GET_PROTOCOL opens a single call clears both, and a second call is misuse.
  std::erase_if(P->Opens, [&](const OpenRecord &O) { return O.Agent == Agent && O.Controller == Controller; });
  if (P->Opens.size() == Before) {
    Misuse(Service, "closes " + Name(Guid) + " on " + H->Label + ", which that agent never opened for that controller");
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::LocateProtocol(const EFI_GUID &Guid, VOID *Registration, VOID **Interface) {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  if (Registration != nullptr) {
    auto It = std::find_if(Registrations_.begin(), Registrations_.end(),
                           [&](const auto &R) { return R.get() == Registration; });
    if (It == Registrations_.end() || (*It)->Pending.empty()) return EFI_NOT_FOUND;
    // Each call takes one handle off the front, so three installs are seen by three calls and the
    // fourth gets EFI_NOT_FOUND.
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
  // The object's address doubles as the registration token. Pending starts empty, so interfaces
  // installed earlier are not reported. The struct keyword is needed because the parameter hides
  // the type's name.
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

const ProtocolEntry *HandleDatabase::InterfaceCovering(const VOID *Address) const {
  const auto *A = static_cast<const uint8_t *>(Address);
  for (const auto &H : Handles_) {
    for (const ProtocolEntry &P : H->Protocols) {
      const auto *Start = static_cast<const uint8_t *>(P.Interface);
      if (Start == nullptr) continue;
      // With Size 0x20 at 0x1000, 0x101F is covered and 0x1020 is not; with Size 0 the start
      // address alone matches.
      if (A == Start || (A > Start && A < Start + P.Size)) return &P;
    }
  }
  return nullptr;
}

std::vector<std::pair<const SimHandle *, const ProtocolEntry *>> HandleDatabase::OpensNeedingClose(EFI_HANDLE Agent) const {
  std::vector<std::pair<const SimHandle *, const ProtocolEntry *>> Out;
  for (const auto &H : Handles_) {
    for (const ProtocolEntry &P : H->Protocols) {
      for (const OpenRecord &O : P.Opens) {
        if (O.Agent == Agent && NeedsClose(O.Attributes)) {
          Out.emplace_back(H.get(), &P);
          // One open is enough: the entry is listed once however many records the agent has on it.
          break;
        }
      }
    }
  }
  return Out;
}

// EventModel::Close frees the event but does not touch registrations. One left behind could signal
// an unrelated event that later gets the same address.
void HandleDatabase::ForgetEvent(EFI_EVENT Event) {
  Registrations_.erase(std::remove_if(Registrations_.begin(), Registrations_.end(),
                                      [&](const auto &R) { return R->Event == Event; }),
                       Registrations_.end());
}

}  // namespace sim
