/*
 * Stands up one simulated UEFI platform and answers the services a driver calls on it. The
 * constructor connects the event, variable, handle and device models to the trace and fills the
 * service tables with static thunks. A driver call enters through a table, finds the live object
 * through gPlatform, may be answered by an injected fault, and otherwise goes to the model that
 * does the work, with the outcome traced. The thunks use gPlatform without a test, so the tables
 * serve only while the Platform lives. CheckEndOfBoot belongs after the driver's last call, since
 * it reports what was left open or damaged.
 */
#include "sim/firmware/platform.h"

#include <zlib.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "platform_hook.h"
#include "sim/firmware/device_path_text_host.h"
#include "sim/firmware/locate_device_path.h"
#include "sim/firmware/tpl_rules.h"
#include "sim/devices/processors.h"
#include "sim/emulation/call_driver.h"
#include "sim/report/symbol_names.h"
#include "sim/report/variable_describe.h"
#include "host/json/hex_text.h"

namespace sim {
namespace {

// The service table entries are plain functions without a context argument, so this pointer is
// their way to the object. The constructor sets it and the destructor clears it.
Platform *gPlatform;
// What an output pointer holds where the UEFI rules leave it undefined: not canonical, so any
// use of it faults.
constexpr uint64_t kUndefinedPointer = 0xAFAFAFAFAFAFAFAFULL;

// A local static is built on first use, so an observer can be added during static initialisation,
// before a Platform exists. The list belongs to the process and carries over from one Platform to
// the next.
std::vector<ReturnObserver> &ReturnObservers() {
  static std::vector<ReturnObserver> Observers;
  return Observers;
}

using jsonvalues::HexText;

}  // namespace

// StatusFromName searches through these names, so an error case added here is understood there as
// well. A value without a case becomes hexadecimal text.
std::string StatusName(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_LOAD_ERROR: return "EFI_LOAD_ERROR";
    case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
    case EFI_BAD_BUFFER_SIZE: return "EFI_BAD_BUFFER_SIZE";
    case EFI_BUFFER_TOO_SMALL: return "EFI_BUFFER_TOO_SMALL";
    case EFI_NOT_READY: return "EFI_NOT_READY";
    case EFI_DEVICE_ERROR: return "EFI_DEVICE_ERROR";
    case EFI_WRITE_PROTECTED: return "EFI_WRITE_PROTECTED";
    case EFI_OUT_OF_RESOURCES: return "EFI_OUT_OF_RESOURCES";
    case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
    case EFI_ACCESS_DENIED: return "EFI_ACCESS_DENIED";
    case EFI_TIMEOUT: return "EFI_TIMEOUT";
    case EFI_NOT_STARTED: return "EFI_NOT_STARTED";
    case EFI_ALREADY_STARTED: return "EFI_ALREADY_STARTED";
    case EFI_ABORTED: return "EFI_ABORTED";
    case EFI_SECURITY_VIOLATION: return "EFI_SECURITY_VIOLATION";
    case EFI_CRC_ERROR: return "EFI_CRC_ERROR";
    default: return HexText(Status);
  }
}

// Turns a name back into a status by encoding the error codes 1 to 63 in turn and comparing their
// names. EFI_SUCCESS is handled apart because it is not an error code. The hexadecimal text of an
// unnamed error code in that range is found too; warning codes are not tried.
std::optional<EFI_STATUS> StatusFromName(const std::string &Name) {
  if (Name == "EFI_SUCCESS") return EFI_SUCCESS;
  for (UINTN Code = 1; Code < 64; ++Code) {
    if (StatusName(EncodeError(Code)) == Name) return EncodeError(Code);
  }
  return std::nullopt;
}

// Levels between the named ones are legal in UEFI and are shown as numbers, so level 10 becomes
// "TPL 10".
std::string TplName(EFI_TPL Tpl) {
  switch (Tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
    default: return "TPL " + std::to_string(Tpl);
  }
}

// ---- Boot services -----------------------------------------------------------------------
struct BootServiceThunks {
  // Read afresh on every call, so a thunk serves the platform that is alive now and not the one
  // that filled the table.
  static Platform &P() { return *gPlatform; }

  static EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) { return P().Events_.Raise(NewTpl); }
  static VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) { P().Events_.Restore(OldTpl); }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
    // Tested ahead of the fault injection, because the failure branch writes through Buffer.
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    // *Buffer is undefined after a failure: it gets a value no caller may use.
    if (auto F = P().ServiceFault("AllocatePool", EFI_OUT_OF_RESOURCES)) {
      *Buffer = reinterpret_cast<VOID *>(kUndefinedPointer);
      return *F;
    }
    // The pool is not told the memory type; Type goes into the trace and nowhere else.
    const EFI_STATUS Status = P().Pool_.Allocate(Size, Buffer);
    if (EFI_ERROR(Status)) *Buffer = reinterpret_cast<VOID *>(kUndefinedPointer);
    // Asked before the text and the JSON are built, which saves that work on frequent calls when
    // nobody is tracing. Many of the thunks below do the same.
    if (!P().Tracing()) return Status;
    P().Record("pool", "AllocatePool(" + std::to_string(Size) + ") = " + StatusName(Status),
               {{"op", "allocate"}, {"size", Size}, {"type", Type}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
    // Memory an installed interface still lives in must not go back to the pool.
    if (const ProtocolEntry *Installed = P().Handles_.InterfaceCovering(Buffer);
        Installed != nullptr && P().Pool_.SizeOf(Buffer)) {
      // The finding is reported but does not refuse the call: the buffer is still handed to the
      // pool below.
      P().RecordMisuse("FreePool", "frees the buffer of an installed " + GuidName(Installed->Guid) + " interface");
    }
    std::string Problem;
    const EFI_STATUS Status = P().Pool_.Free(Buffer, &Problem);
    // Problem is looked at apart from Status, so a free that succeeded can still report one. With
    // tracing on, the misuse is recorded after the call it belongs to; with tracing off it is
    // recorded all the same.
    if (!P().Tracing()) {
      if (!Problem.empty()) P().RecordMisuse("FreePool", Problem);
      return Status;
    }
    P().Record("pool", EFI_ERROR(Status) ? "FreePool of a buffer the pool never handed out" : "FreePool",
               {{"op", "free"}, {"status", Status}});
    if (!Problem.empty()) P().RecordMisuse("FreePool", Problem);
    return Status;
  }

  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context, EFI_EVENT *Event) {
    // The null group sends both services through one body, and it also picks the service name
    // there. An ungrouped event is therefore counted, failed and traced as CreateEvent, whichever
    // of the two entries the driver used.
    return CreateEventEx(Type, Tpl, Notify, Context, nullptr, Event);
  }
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                         const EFI_GUID *Group, EFI_EVENT *Event) {
    if (auto F = P().ServiceFault(Group ? "CreateEventEx" : "CreateEvent", EFI_OUT_OF_RESOURCES)) return *F;
    // A second way to fail, apart from ServiceFault: a status queued under the service's name is
    // handed out once and then gone.
    if (auto Injected = P().TakeFailure(Group ? "CreateEventEx" : "CreateEvent")) {
      P().Record("event", std::string(Group ? "CreateEventEx" : "CreateEvent") + " = " + StatusName(*Injected) + " (injected)",
                 {{"op", "create"}, {"status", *Injected}});
      return *Injected;
    }
    // The UEFI prototype of CreateEventEx takes a const context, while the event model and the
    // notify function take a plain pointer, hence the cast.
    const EFI_STATUS Status = P().Events_.Create(Type, Tpl, Notify, const_cast<VOID *>(Context), Group, Event);
    if (!P().Tracing()) return Status;
    const std::string Name = P().FunctionName(reinterpret_cast<const void *>(Notify));
    std::string Text = std::string(Group ? "CreateEventEx" : "CreateEvent") + "(" + TplName(Tpl) + ", " + Name;
    if (Group != nullptr) Text += ", group " + GuidName(*Group);
    // The id is looked up on success alone, because after a failure *Event does not name a new
    // event.
    P().Record("event", Text + ") = " + StatusName(Status),
               {{"op", "create"}, {"tpl", Tpl}, {"notify", Name}, {"group", Group ? GuidName(*Group) : ""},
                {"status", Status}, {"id", EFI_ERROR(Status) ? 0 : P().Events_.Find(*Event)->Id}});
    return Status;
  }
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
    // Looked up here because the trace needs the event's label and group, and so that an unknown
    // event is refused before Signal sees it.
    SimEvent *E = P().Events_.Find(Event);
    if (E == nullptr) {
      P().Record("event", "SignalEvent of an unknown event", {{"op", "signal"}, {"status", EFI_INVALID_PARAMETER}});
      return EFI_INVALID_PARAMETER;
    }
    // Recorded before Signal runs, so the notify functions it may start appear below the call that
    // caused them.
    if (P().Tracing()) P().Record("event", "SignalEvent(" + (E->Group ? "group " + GuidName(*E->Group) : E->Label) + ")",
                                  {{"op", "signal"}, {"id", E->Id}, {"group", E->Group ? GuidName(*E->Group) : ""}});
    return P().Events_.Signal(Event);
  }
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
    SimEvent *E = P().Events_.Find(Event);
    // Id and label are copied now because E must not be used once Close has run.
    const uint64_t Id = E ? E->Id : 0;
    const std::string Label = E ? E->Label : "an unknown event";
    // The event may have been given to the handle database by RegisterProtocolNotify, so the
    // database drops it before the event itself goes away.
    P().Handles_.ForgetEvent(Event);
    const EFI_STATUS Status = P().Events_.Close(Event);
    if (P().Tracing()) P().Record("event", "CloseEvent(" + Label + ") = " + StatusName(Status), {{"op", "close"}, {"id", Id}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event) { return P().Events_.Check(Event); }

  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Guid, EFI_INTERFACE_TYPE,
                                                    VOID *Interface) {
    // Guid is dereferenced by the install and again for the trace text, so null has to be turned
    // away first.
    if (Guid == nullptr) return EFI_INVALID_PARAMETER;
    if (auto F = P().ServiceFault("InstallProtocolInterface", EFI_OUT_OF_RESOURCES)) return *F;
    const EFI_STATUS Status = P().Handles_.Install(Handle, *Guid, Interface);
    if (P().Tracing()) P().Record("protocol", "InstallProtocolInterface(" + GuidName(*Guid) + ") = " + StatusName(Status),
                                  {{"op", "install"}, {"guid", GuidName(*Guid)}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
    CheckServiceTpl(P(), "InstallMultipleProtocolInterfaces");
    if (Handle == nullptr) return EFI_INVALID_PARAMETER;
    if (auto F = P().ServiceFault("InstallMultipleProtocolInterfaces", EFI_OUT_OF_RESOURCES)) return *F;
    std::vector<std::pair<const EFI_GUID *, VOID *>> Pairs;
    // EFIAPI functions follow the Microsoft x64 calling convention, so the variable arguments must
    // be read with the ms variants; the host's ordinary va_list would look for them in the wrong
    // places.
    __builtin_ms_va_list Args;
    __builtin_ms_va_start(Args, Handle);
    for (;;) {
      const EFI_GUID *Guid = __builtin_va_arg(Args, const EFI_GUID *);
      // A null GUID ends the list and has no interface after it. The arguments A, a, B, b, NULL
      // give two pairs. They are collected first because the list is walked twice below, once to
      // check and once to install.
      if (Guid == nullptr) break;
      VOID *Interface = __builtin_va_arg(Args, VOID *);
      Pairs.emplace_back(Guid, Interface);
    }
    __builtin_ms_va_end(Args);
    // All or nothing: a protocol already on the handle refuses the whole call.
    if (*Handle != nullptr) {
      // A null *Handle skips these checks: a handle that does not exist yet cannot carry a
      // protocol already.
      if (!P().Handles_.IsHandle(*Handle)) return EFI_INVALID_PARAMETER;
      for (const auto &[Guid, Interface] : Pairs) {
        VOID *Existing = nullptr;
        // Success here is the bad case, since it means that the protocol is already present.
        // Existing is needed for the call and not read afterwards.
        if (!EFI_ERROR(P().Handles_.HandleProtocol(*Handle, *Guid, &Existing))) {
          P().Record("protocol", "InstallMultipleProtocolInterfaces(" + GuidName(*Guid) + ") = EFI_ALREADY_STARTED",
                     {{"op", "install"}, {"guid", GuidName(*Guid)}, {"status", EFI_ALREADY_STARTED}});
          return EFI_ALREADY_STARTED;
        }
      }
    }
    // Comes after the checks and before the first install, so an injected failure leaves the
    // handle as it was.
    if (auto Injected = P().TakeFailure("InstallMultipleProtocolInterfaces")) {
      P().Record("protocol", "InstallMultipleProtocolInterfaces = " + StatusName(*Injected) + " (injected)",
                 {{"op", "install"}, {"status", *Injected}});
      return *Injected;
    }
    for (const auto &[Guid, Interface] : Pairs) {
      // Handle is passed as a pointer, so the handle made for the first pair, when the caller
      // brought none, also receives the pairs that follow.
      const EFI_STATUS Status = P().Handles_.Install(Handle, *Guid, Interface);
      if (P().Tracing()) P().Record("protocol", "InstallMultipleProtocolInterfaces(" + GuidName(*Guid) + ") = " + StatusName(Status),
                                    {{"op", "install"}, {"guid", GuidName(*Guid)}, {"status", Status}});
      if (EFI_ERROR(Status)) return Status;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID *Interface) {
    if (Guid == nullptr) return EFI_INVALID_PARAMETER;
    if (auto F = P().ServiceFault("UninstallProtocolInterface", EFI_ACCESS_DENIED)) return *F;
    const EFI_STATUS Status = P().Handles_.Uninstall(Handle, *Guid, Interface);
    P().Record("protocol", "UninstallProtocolInterface(" + GuidName(*Guid) + ") = " + StatusName(Status),
               {{"op", "uninstall"}, {"guid", GuidName(*Guid)}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface) {
    if (auto F = P().ServiceFault("HandleProtocol", EFI_UNSUPPORTED)) {
      // A failed lookup gives a null interface, so a driver that ignores the status does not go on
      // with an old pointer.
      if (Interface != nullptr) *Interface = nullptr;
      return *F;
    }
    const EFI_STATUS Status = P().Handles_.HandleProtocol(Handle, *Guid, Interface);
    if (!P().Tracing()) return Status;
    P().Record("protocol", "HandleProtocol(" + GuidName(*Guid) + ") = " + StatusName(Status),
               {{"op", "handle_protocol"}, {"guid", GuidName(*Guid)}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface, EFI_HANDLE Agent,
                                        EFI_HANDLE Controller, UINT32 Attributes) {
    if (Guid == nullptr) {
      P().RecordMisuse("OpenProtocol", "Protocol is NULL");
      return EFI_INVALID_PARAMETER;
    }
    if (auto F = P().ServiceFault("OpenProtocol", EFI_UNSUPPORTED)) {
      // A TEST_PROTOCOL open asks just whether the protocol is there and gives back no interface,
      // so the caller's variable is left alone.
      if (Interface != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *Interface = nullptr;
      return *F;
    }
    const EFI_STATUS Status = P().Handles_.Open(Handle, *Guid, Interface, Agent, Controller, Attributes);
    if (!P().Tracing()) return Status;
    P().Record("protocol", "OpenProtocol(" + GuidName(*Guid) + ") = " + StatusName(Status),
               {{"op", "open_protocol"}, {"guid", GuidName(*Guid)}, {"attributes", Attributes}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE Agent, EFI_HANDLE Controller) {
    if (Guid == nullptr) {
      P().RecordMisuse("CloseProtocol", "Protocol is NULL");
      return EFI_INVALID_PARAMETER;
    }
    const EFI_STATUS Status = P().Handles_.Close(Handle, *Guid, Agent, Controller);
    P().Record("protocol", "CloseProtocol(" + GuidName(*Guid) + ") = " + StatusName(Status),
               {{"op", "close_protocol"}, {"guid", GuidName(*Guid)}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *Guid, EFI_EVENT Event, VOID **Registration) {
    if (auto F = P().ServiceFault("RegisterProtocolNotify", EFI_OUT_OF_RESOURCES)) return *F;
    const EFI_STATUS Status = P().Handles_.RegisterNotify(*Guid, Event, Registration);
    if (P().Tracing()) P().Record("protocol", "RegisterProtocolNotify(" + GuidName(*Guid) + ") = " + StatusName(Status),
                                  {{"op", "register_notify"}, {"guid", GuidName(*Guid)}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Guid, VOID *Registration, VOID **Interface) {
    if (auto F = P().ServiceFault("LocateProtocol", EFI_NOT_FOUND)) {
      if (Interface != nullptr) *Interface = nullptr;
      return *F;
    }
    const EFI_STATUS Status = P().Handles_.LocateProtocol(*Guid, Registration, Interface);
    if (!P().Tracing()) return Status;
    P().Record("protocol", "LocateProtocol(" + GuidName(*Guid) + ") = " + StatusName(Status),
               {{"op", "locate"}, {"guid", GuidName(*Guid)}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Search, const EFI_GUID *Guid, VOID *,
                                              UINTN *NoHandles, EFI_HANDLE **Buffer) {
    if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
    *NoHandles = 0;
    *Buffer = nullptr;
    // Both outputs have been cleared by now, so every failure from here on leaves a count of 0 and
    // a null buffer.
    if (Search == ByProtocol && Guid == nullptr) return EFI_INVALID_PARAMETER;
    if (Search == ByRegisterNotify) return EFI_UNSUPPORTED;
    if (auto F = P().ServiceFault("LocateHandleBuffer", EFI_NOT_FOUND)) return *F;
    // A null GUID asks the database for all handles, which is how the AllHandles search is served.
    const std::vector<EFI_HANDLE> Found = P().Handles_.Handles(Search == ByProtocol ? Guid : nullptr);
    // This answer stands when nothing was found; no empty buffer is allocated in that case.
    EFI_STATUS Status = EFI_NOT_FOUND;
    if (!Found.empty()) {
      VOID *Memory = nullptr;
      // The list comes from the driver's own pool because the caller has to release it with
      // FreePool. Three handles take 3 * 8 = 24 bytes on a 64-bit machine.
      Status = P().Pool_.Allocate(Found.size() * sizeof(EFI_HANDLE), &Memory);
      if (!EFI_ERROR(Status)) {
        std::memcpy(Memory, Found.data(), Found.size() * sizeof(EFI_HANDLE));
        *Buffer = static_cast<EFI_HANDLE *>(Memory);
        *NoHandles = Found.size();
      }
    }
    if (!P().Tracing()) return Status;
    P().Record("protocol",
               std::string("LocateHandleBuffer(") + (Search == AllHandles ? "AllHandles" : "ByProtocol " + GuidName(*Guid)) +
                   ") = " + StatusName(Status) + ", " + std::to_string(*NoHandles) + " handles",
               {{"op", "locate_handle_buffer"}, {"count", *NoHandles}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path, EFI_HANDLE *Device) {
    if (auto F = P().ServiceFault("LocateDevicePath", EFI_NOT_FOUND)) return *F;
    if (!P().Tracing()) return Guid == nullptr ? EFI_INVALID_PARAMETER : LocateDevicePathByPrefix(P().Handles_, *Guid, Path, Device);
    // Turned into text before the search, because a successful search moves *Path forward and the
    // path that was asked for would be lost.
    const std::string Asked = Path != nullptr ? DriverDevicePathText(P().Pool_, *Path) : "NULL";
    const EFI_STATUS Status = Guid == nullptr ? EFI_INVALID_PARAMETER : LocateDevicePathByPrefix(P().Handles_, *Guid, Path, Device);
    nlohmann::json J = {{"op", "locate_device_path"}, {"guid", Guid ? GuidName(*Guid) : ""}, {"path", Asked}, {"status", Status}};
    std::string Text = "LocateDevicePath(" + (Guid ? GuidName(*Guid) : "NULL") + ", " + Asked + ") = " + StatusName(Status);
    // *Device and the advanced *Path have a meaning only after success. If the asked path goes on
    // past the matched handle's path, the nodes left over are shown as remaining; if the pointer
    // has reached the end node, the whole path matched.
    if (!EFI_ERROR(Status)) {
      J["handle"] = P().HandleText(*Device);
      const std::string Remaining = DriverDevicePathText(P().Pool_, *Path);
      J["remaining"] = Remaining;
      Text += ": " + P().HandleText(*Device) + (IsDevicePathEndEntire(*Path) ? ", whole path" : ", remaining " + Remaining);
    }
    P().Record("protocol", Text, J);
    return Status;
  }

  static EFI_STATUS EFIAPI ConnectController(EFI_HANDLE Handle, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *Remaining,
                                             BOOLEAN Recursive) {
    if (auto F = P().ServiceFault("ConnectController", EFI_NOT_FOUND)) return *F;
    // The device model adds its remarks here during the call. They are recorded after the call's
    // own line, so that the trace shows the cause before the details.
    std::vector<std::string> Notes;
    EFI_STATUS Status = EFI_INVALID_PARAMETER;  // a handle that is gone, or never was one
    if (P().Handles_.IsHandle(Handle)) {
      // A callback that is set takes the place of the device model altogether; Notes stays empty
      // then.
      Status = P().OnConnectController ? P().OnConnectController(Handle, Remaining, Recursive)
                                       : P().Devices_.Connect(Handle, Remaining, Recursive != 0, Notes);
    } else if (!P().Handles_.WasHandle(Handle)) {
      // Reported only for a pointer that never was a handle. One that existed and has gone gets
      // EFI_INVALID_PARAMETER without a misuse, since a driver can hold such a handle through no
      // mistake of its own.
      P().RecordMisuse("ConnectController", "ControllerHandle is not a handle");
    }
    if (!P().Tracing()) return Status;
    const std::string Device = P().HandleText(Handle);
    const std::string RemainingText = Remaining != nullptr ? DriverDevicePathText(P().Pool_, Remaining) : "";
    P().Record("connect", "ConnectController(" + Device + (Remaining ? ", remaining " + RemainingText : "") + ", " +
                              (Recursive ? "recursive" : "not recursive") + ") = " + StatusName(Status),
               {{"op", "connect"}, {"device", Device}, {"recursive", Recursive != 0}, {"remaining", Remaining != nullptr},
                {"remaining_path", RemainingText}, {"status", Status}});
    for (const std::string &Note : Notes) P().Record("device", Note, {{"op", "driver"}, {"text", Note}});
    return Status;
  }
  static EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE Handle, EFI_HANDLE Driver, EFI_HANDLE Child) {
    if (auto F = P().ServiceFault("DisconnectController", EFI_OUT_OF_RESOURCES)) return *F;
    Platform &Pl = P();
    // Taken before the disconnect, because stopping a driver can destroy this handle and its label
    // with it.
    const std::string Label = Pl.HandleText(Handle);
    std::vector<std::string> Notes;
    EFI_STATUS Status = EFI_SUCCESS;
    // A handle that went away (a child its parent's driver destroyed) is refused; a pointer
    // that never was a handle, or a driver or child that is not one, is a misuse too.
    if (!Pl.Handles_.IsHandle(Handle)) {
      Status = EFI_INVALID_PARAMETER;
      if (!Pl.Handles_.WasHandle(Handle)) Pl.RecordMisuse("DisconnectController", "ControllerHandle is not a handle");
    } else if (Driver != nullptr && !Pl.Handles_.IsHandle(Driver)) {
      Status = EFI_INVALID_PARAMETER;
      Pl.RecordMisuse("DisconnectController", "DriverImageHandle is not a handle");
    } else if (Child != nullptr && !Pl.Handles_.IsHandle(Child)) {
      Status = EFI_INVALID_PARAMETER;
      Pl.RecordMisuse("DisconnectController", "ChildHandle is not a handle");
    } else {
      // The only branch that reaches the device model. The checks above work as a chain, so at
      // most one misuse is reported for a call, and nothing has been stopped when an argument is
      // refused.
      Status = Pl.Devices_.Disconnect(Handle, Driver, Child, Notes);
    }
    if (!Pl.Tracing()) return Status;
    // Asked again after the call. A handle that was valid once and is not now is shown as gone,
    // whether it vanished before the call or during it, while the data still carries the label
    // read at the start.
    const std::string Shown = Pl.Handles_.IsHandle(Handle) || !Pl.Handles_.WasHandle(Handle) ? Label : "a handle that is gone";
    // Success with no notes means that no driver had to be stopped, and the text says so to set it
    // apart from a disconnect that did something.
    Pl.Record("connect",
              "DisconnectController(" + Shown + (Driver ? ", a driver" : "") + (Child ? ", a child" : "") + ") = " + StatusName(Status) +
                  (Notes.empty() && Status == EFI_SUCCESS ? ", no driver manages it" : ""),
              {{"op", "disconnect"}, {"device", Label}, {"driver", Driver != nullptr}, {"child", Child != nullptr},
               {"status", Status}, {"stopped", Notes}});
    for (const std::string &Note : Notes) Pl.Record("device", Note, {{"op", "driver"}, {"text", Note}});
    return Status;
  }
  static EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *Path, VOID *, UINTN,
                                     EFI_HANDLE *ImageHandle) {
    if (auto F = P().ServiceFault("LoadImage", EFI_NOT_FOUND)) return *F;
    // The boot policy and the source buffer are not passed on: the image is found by its device
    // path.
    return P().Images_.Load(Parent, Path, ImageHandle);
  }
  static EFI_STATUS EFIAPI StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
    if (auto F = P().ServiceFault("StartImage", EFI_SECURITY_VIOLATION)) return *F;
    return P().Images_.Start(ImageHandle, ExitDataSize, ExitData);
  }
  static EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE ImageHandle) { return P().Images_.Unload(ImageHandle); }

  static EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
    // Recorded before the clock moves, so the line carries the time at which the wait began and
    // whatever the time listeners record comes after it.
    if (P().Tracing()) P().Record("time", "Stall(" + std::to_string(Microseconds) + " us)", {{"op", "stall"}, {"us", Microseconds}});
    // No real time passes; the stall just moves the simulated clock.
    P().AdvanceUs(Microseconds);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI CalculateCrc32(const VOID *Data, UINTN Size, UINT32 *Crc) {
    // zlib computes the same CRC-32 that UEFI prescribes, so the nine ASCII characters 123456789
    // give 0xCBF43926.
    if (Data == nullptr || Size == 0 || Crc == nullptr) return EFI_INVALID_PARAMETER;
    *Crc = static_cast<UINT32>(crc32(0, static_cast<const Bytef *>(Data), static_cast<uInt>(Size)));
    return EFI_SUCCESS;
  }
  // CopyMem must cope with overlapping buffers, which memmove does and memcpy does not.
  static VOID EFIAPI CopyMemService(VOID *D, const VOID *S, UINTN L) { std::memmove(D, S, L); }
  // SetMem takes the size before the value and memset the value before the size, so the two
  // arguments change places.
  static VOID EFIAPI SetMemService(VOID *B, UINTN S, UINT8 V) { std::memset(B, V, S); }
};

// ---- Runtime services --------------------------------------------------------------------
struct RuntimeServiceThunks {
  static Platform &P() { return *gPlatform; }

  static std::string Describe(const CHAR16 *Name, const EFI_GUID *Guid) {
    return "\"" + Utf16ToString(Name) + "\" " + (Guid ? GuidName(*Guid) : "(null)");
  }

  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                       VOID *Data) {
    if (auto F = P().ServiceFault("GetVariable", EFI_DEVICE_ERROR)) return *F;
    // Saved because Get writes the variable's real size over the size the caller offered, and the
    // trace shows both.
    const UINTN Offered = DataSize ? *DataSize : 0;
    const EFI_STATUS Status = P().Variables_.Get(Name, Guid, Attributes, DataSize, Data);
    if (P().Tracing()) RecordGet(Name, Guid, Offered, Status, DataSize, Data);
    // Observers are told even when tracing is off, and of failed reads as well. They get a size of
    // 0 unless the read succeeded, so they must not touch Data then. A read ended by an injected
    // fault does not reach them.
    for (const auto &Observe : P().VariableReadObservers) {
      Observe(Name, Guid, Status, Data, Status == EFI_SUCCESS && DataSize ? *DataSize : 0);
    }
    return Status;
  }
  static void RecordGet(const CHAR16 *Name, const EFI_GUID *Guid, UINTN Offered, EFI_STATUS Status, const UINTN *DataSize,
                        const VOID *Data) {
    nlohmann::json J = {{"op", "get"}, {"name", Utf16ToString(Name)}, {"guid", Guid ? GuidName(*Guid) : ""},
                        {"offered", Offered}, {"status", Status}};
    std::string Text = "GetVariable(" + Describe(Name, Guid) + ", " + std::to_string(Offered) + " bytes) = " + StatusName(Status);
    // These are the two answers after which *DataSize holds the variable's size: the size needed
    // or the size delivered. Offering 4 bytes for a 10-byte variable ends in "=
    // EFI_BUFFER_TOO_SMALL, size 10".
    if (Status == EFI_BUFFER_TOO_SMALL || Status == EFI_SUCCESS) {
      J["size"] = *DataSize;
      Text += ", size " + std::to_string(*DataSize);
    }
    // The bytes are copied only after a successful read, as the buffer holds nothing of the
    // variable otherwise.
    if (Status == EFI_SUCCESS && Data != nullptr) {
      const auto *B = static_cast<const uint8_t *>(Data);
      J["data"] = std::vector<uint8_t>(B, B + *DataSize);
    }
    P().Record("variable", Text, J);
  }
  static EFI_STATUS EFIAPI GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
    if (auto F = P().ServiceFault("GetNextVariableName", EFI_DEVICE_ERROR)) return *F;
    const EFI_STATUS Status = P().Variables_.GetNextName(NameSize, Name, Guid);
    if (!P().Tracing()) return Status;
    // Name serves as input and output. It is printed after success alone, when it holds the next
    // name and not the one the caller passed in.
    P().Record("variable", "GetNextVariableName = " + StatusName(Status) + (Status == EFI_SUCCESS ? " \"" + Utf16ToString(Name) + "\"" : ""),
               {{"op", "get_next"}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                       const VOID *Data) {
    // ServiceFault records the fault as the newest trace event, and the code below reopens that
    // event to add fields to it. Nothing else may be recorded between the two.
    if (auto F = P().ServiceFault("SetVariable", EFI_DEVICE_ERROR)) {
      // What the variable held and what the call would have made of it, for the sweep's check
      // that a failed write leaves no variable half-written.
      TraceEvent &Fault = P().Log().EventAt(P().Log().Events().size() - 1);
      const Variable *Before = Name && Guid ? P().Variables_.Find(Name, *Guid) : nullptr;
      Fault.Data["variable"] = Name ? Utf16ToString(Name) : "";
      Fault.Data["variable_guid"] = Guid ? GuidToString(*Guid) : "";
      Fault.Data["before"] = Before ? nlohmann::json(Before->Data) : nlohmann::json();
      // UEFI treats a write of no bytes, or one with neither access attribute, as a deletion.
      // Attributes of 1, non-volatile alone, therefore count as one, and "intended" stays null to
      // say that the variable would be gone.
      const bool Deletes = DataSize == 0 || (Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
      const auto *Bytes = static_cast<const uint8_t *>(Data);
      Fault.Data["intended"] = Deletes || Bytes == nullptr ? nlohmann::json() : nlohmann::json(std::vector<uint8_t>(Bytes, Bytes + DataSize));
      return *F;
    }
    // Must be asked before Set, which may create the variable or remove it.
    const bool Existed = Name && Guid && P().Variables_.Find(Name, *Guid) != nullptr;
    // Set does not say whether it touched the flash, so the counters are read before and compared
    // afterwards.
    const uint64_t FlashWritesBefore = P().Variables_.NonVolatileWrites;
    const uint64_t IdenticalBefore = P().Variables_.IdenticalNonVolatileWrites;
    const EFI_STATUS Status = P().Variables_.Set(Name, Guid, Attributes, DataSize, Data);
    if (!P().Tracing()) return Status;
    const bool Delete = DataSize == 0;
    // Each write or erase of a non-volatile variable is numbered: flash wear, and milliseconds.
    const uint64_t FlashWrite = P().Variables_.NonVolatileWrites != FlashWritesBefore ? P().Variables_.NonVolatileWrites : 0;
    nlohmann::json J = {{"op", Delete ? "delete" : "set"}, {"name", Utf16ToString(Name)},
                        {"guid", Guid ? GuidName(*Guid) : ""}, {"attributes", Attributes}, {"size", DataSize},
                        {"status", Status}, {"existed", Existed}, {"flash_write", FlashWrite}};
    const bool Identical = P().Variables_.IdenticalNonVolatileWrites != IdenticalBefore;
    if (Identical) J["identical"] = true;
    std::string Text = std::string(Delete ? "DeleteVariable(" : "SetVariable(") + Describe(Name, Guid) +
                       ", attributes " + std::to_string(Attributes);
    std::string Table;  // a decoding of several lines goes below the call
    if (!Delete && Data != nullptr) {
      const auto *B = static_cast<const uint8_t *>(Data);
      const std::vector<uint8_t> Bytes(B, B + DataSize);
      J["data"] = Bytes;
      const std::string Decoded = DescribeVariableData(Name, *Guid, Bytes);
      // A decoding on one line fits inside the parentheses of the call. A longer one is kept in
      // Table and added after the status, so that the first line of the record still reads as a
      // complete call.
      if (Decoded.find('\n') == std::string::npos) {
        Text += ", " + std::to_string(DataSize) + " bytes: " + Decoded;
      } else {
        Text += ", " + std::to_string(DataSize) + " bytes";
        Table = ": " + Decoded;
      }
    }
    Text += ") = " + StatusName(Status);
    if (FlashWrite != 0) Text += ", flash write " + std::to_string(FlashWrite);
    // Continues the flash write text before it, as in ", flash write 7 storing what was stored".
    if (Identical) Text += " storing what was stored";
    P().Record("variable", Text + Table, J);
    return Status;
  }
  static VOID EFIAPI ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN, const VOID *) {
    static const char *const kNames[] = {"EfiResetCold", "EfiResetWarm", "EfiResetShutdown", "EfiResetPlatformSpecific"};
    // The table has four names, for types 0 to 3; the bound keeps an unknown type from reading
    // past its end.
    P().Record("reset", std::string("ResetSystem(") + (Type <= 3 ? kNames[Type] : "?") + ", " + StatusName(Status) + ")",
               {{"op", "reset"}, {"type", Type}, {"status", Status}});
    // ResetSystem never returns to its caller, so an exception ends the boot here. It carries the
    // reset type and status out through the driver's frames to the code that is running the boot.
    throw BootEnded{Type, Status};
  }
};

namespace {
struct DxeThunks {
  static EFI_STATUS EFIAPI Dispatch() {
    Platform &P = *gPlatform;
    if (auto F = P.ServiceFault("Dispatch", EFI_NOT_FOUND)) return *F;
    bool Ran = P.Dispatcher().Dispatch();
    // A pending dispatch is used up only when the dispatcher itself ran nothing. With two pending
    // and an idle dispatcher, two calls answer EFI_SUCCESS and the third EFI_NOT_FOUND, which ends
    // a loop that dispatches until nothing is left.
    if (!Ran && P.PendingDispatches > 0) {
      --P.PendingDispatches;
      Ran = true;
    }
    const EFI_STATUS Status = Ran ? EFI_SUCCESS : EFI_NOT_FOUND;
    if (P.Tracing()) P.Record("dxe", "Dispatch() = " + StatusName(Status), {{"op", "dispatch"}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI ProcessFirmwareVolume(const VOID *Header, UINTN Size, EFI_HANDLE *Handle) {
    return gPlatform->Dispatcher().ProcessFirmwareVolume(Header, Size, Handle);
  }
};
}  // namespace

Platform::Platform() : Console_(*this) {
  // Thrown before gPlatform is changed. An object whose constructor throws is not destroyed
  // through its destructor, so the first platform stays the current one.
  if (gPlatform != nullptr) throw std::logic_error("one simulated platform at a time");
  gPlatform = this;
  SetCurrentBus(&Bus_);
  // The callbacks set here and below capture this, so the object has to stay at the address where
  // it was built.
  Bus_.OnAccess = [this](const HwAccess &A) {
    // Hardware accesses are numerous, so they pass several switches first: recording in general,
    // recording of hardware, the access's own mark, and a separate switch for decoded accesses.
    if (!Trace_.Recording || !Trace_.RecordHardware || A.Unrecorded || (A.Decoded && !Trace_.RecordDecodedHardware)) return;
    // On a machine with several processors, MSR and CPUID accesses name the one they ran on.
    const bool PerCpu = Bus_.ProcessorCount() > 1 && (A.Op.rfind("msr_", 0) == 0 || A.Op == "cpuid");
    const bool Msr = A.Op.rfind("msr_", 0) == 0;
    const std::string Name = Msr ? MsrName(static_cast<uint32_t>(A.Address)) : "";
    // CPUID returns four registers, so its line shows no single value and the data below carries
    // all of them. Other accesses show the one value that was read or written.
    Record("hw", A.Op + " " + HexText(A.Address) + (Name.empty() ? "" : " " + Name) + (A.Op == "cpuid" ? "" : " = " + HexText(A.Value)) +
                     (PerCpu ? " on CPU " + std::to_string(A.Processor) : ""),
           A.Op == "cpuid" ? nlohmann::json{{"op", A.Op}, {"address", A.Address}, {"width", A.Width}, {"value", A.Value},
                                            {"ebx", A.Ebx}, {"ecx", A.Ecx}, {"edx", A.Edx}, {"cpu", A.Processor},
                                            {"claimed", A.Claimed}, {"decoded", A.Decoded}}
                           : nlohmann::json{{"op", A.Op}, {"address", A.Address}, {"width", A.Width}, {"value", A.Value},
                                            {"cpu", A.Processor}, {"claimed", A.Claimed}, {"decoded", A.Decoded}});
  };
  Events_.NameOf = [this](EFI_EVENT_NOTIFY F) { return FunctionName(reinterpret_cast<const void *>(F)); };
  Events_.OnNotify = [this](const SimEvent &E, EFI_TPL Tpl) {
    // Works as a stack, because a notify function of a higher TPL can interrupt another. If one
    // starts at event 10 and a second at event 14, the second returns first and takes 14, then the
    // first takes 10. The push does not depend on recording, which keeps pushes and pops in pairs.
    NotifyBegins_.push_back(Trace_.Events().size());
    if (Trace_.Recording) Record("notify", "notify " + E.Label + " at " + TplName(Tpl), {{"op", "notify"}, {"id", E.Id}, {"function", E.Label}, {"tpl", Tpl}});
  };
  Events_.OnNotifyReturned = [this](const std::string &Label) {
    const size_t Begin = NotifyBegins_.empty() ? 0 : NotifyBegins_.back();
    if (!NotifyBegins_.empty()) NotifyBegins_.pop_back();
    // Each observer gets the index of the first event of this notification, so it can look through
    // what the function did from there to the end of the trace.
    for (const ReturnObserver &Observer : ReturnObservers()) Observer(*this, Label, Begin);
  };
  Events_.OnMisuse = [this](const std::string &Service, const std::string &Rule, const std::string &Caller) {
    RecordMisuse(Service, Rule, Caller);
  };
  Variables_.OnMisuse = [this](const std::string &Rule) { RecordMisuse("SetVariable", Rule); };
  // Variable writes become possible when the variable write architectural protocol appears, as on
  // real firmware. The handle is of no interest, only the GUID.
  Handles_.OnInstall = [this](EFI_HANDLE, const EFI_GUID &Guid) {
    if (Guid == gEfiVariableWriteArchProtocolGuid) Variables_.WritesReady = true;
  };
  Handles_.OnMisuse = [this](const std::string &Service, const std::string &Rule) { RecordMisuse(Service, Rule); };
  Handles_.GuidText = [](const EFI_GUID &Guid) { return GuidName(Guid); };
  Handles_.StopAgent = [this](EFI_HANDLE Controller, EFI_HANDLE Agent) {
    // An agent may hold a protocol open without managing the controller; there is no driver to
    // stop then.
    if (Devices_.ManagedBy(Controller, Agent) == nullptr) return;
    std::vector<std::string> Notes;
    // The null child asks for the agent to be stopped on the controller as a whole, and not for a
    // single child.
    Devices_.Disconnect(Controller, Agent, nullptr, Notes);
    for (const std::string &Note : Notes) Record("device", Note, {{"op", "driver"}, {"text", Note}});
  };
  Handles_.Poison().OnCall = [this](const std::string &Protocol) {
    // Reached from the trap functions that replace the members of an uninstalled interface;
    // Protocol is the name kept for the trap that ran.
    RecordMisuse(Protocol, "a member of the interface was called after its uninstallation");
  };

  // The letters are stored in memory order on a little-endian machine: the lowest byte 0x42 is B,
  // the next two, 0x4f, are O, and the highest, 0x56, is V.
  BootServices_.Hdr.Signature = 0x56524553544f4f42ULL;  // "BOOTSERV"
  BootServices_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  using B = BootServiceThunks;
  // Each slot gets a static function with exactly the UEFI prototype, so a mismatch between a
  // thunk and its table entry stops the build.
  BootServices_.RaiseTPL = B::RaiseTPL;
  BootServices_.RestoreTPL = B::RestoreTPL;
  BootServices_.AllocatePool = B::AllocatePool;
  BootServices_.FreePool = B::FreePool;
  BootServices_.CreateEvent = B::CreateEvent;
  BootServices_.SignalEvent = B::SignalEvent;
  BootServices_.CloseEvent = B::CloseEvent;
  BootServices_.CheckEvent = B::CheckEvent;
  BootServices_.InstallProtocolInterface = B::InstallProtocolInterface;
  BootServices_.UninstallProtocolInterface = B::UninstallProtocolInterface;
  BootServices_.HandleProtocol = B::HandleProtocol;
  BootServices_.RegisterProtocolNotify = B::RegisterProtocolNotify;
  BootServices_.LocateDevicePath = B::LocateDevicePath;
  BootServices_.LoadImage = B::LoadImage;
  BootServices_.StartImage = B::StartImage;
  BootServices_.UnloadImage = B::UnloadImage;
  BootServices_.Stall = B::Stall;
  BootServices_.ConnectController = B::ConnectController;
  BootServices_.DisconnectController = B::DisconnectController;
  BootServices_.OpenProtocol = B::OpenProtocol;
  BootServices_.CloseProtocol = B::CloseProtocol;
  BootServices_.LocateHandleBuffer = B::LocateHandleBuffer;
  BootServices_.LocateProtocol = B::LocateProtocol;
  BootServices_.InstallMultipleProtocolInterfaces = B::InstallMultipleProtocolInterfaces;
  BootServices_.CalculateCrc32 = B::CalculateCrc32;
  BootServices_.CopyMem = B::CopyMemService;
  BootServices_.SetMem = B::SetMemService;
  BootServices_.CreateEventEx = B::CreateEventEx;

  RuntimeServices_.Hdr.Signature = 0x56524553544e5552ULL;  // "RUNTSERV"
  RuntimeServices_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  RuntimeServices_.GetVariable = RuntimeServiceThunks::GetVariable;
  RuntimeServices_.GetNextVariableName = RuntimeServiceThunks::GetNextVariableName;
  RuntimeServices_.SetVariable = RuntimeServiceThunks::SetVariable;
  RuntimeServices_.ResetSystem = RuntimeServiceThunks::ResetSystem;

  DxeServices_.Hdr.Signature = 0x565245535f455844ULL;  // "DXE_SERV"
  DxeServices_.Dispatch = DxeThunks::Dispatch;
  DxeServices_.ProcessFirmwareVolume = DxeThunks::ProcessFirmwareVolume;

  SystemTable_.Hdr.Signature = 0x5453595320494249ULL;  // "IBI SYST"
  SystemTable_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  SystemTable_.ConOut = Console_.Protocol();
  SystemTable_.BootServices = &BootServices_;
  SystemTable_.RuntimeServices = &RuntimeServices_;
  // The driver's image gets a handle in the same database as all others, so the driver can pass it
  // as an agent or install protocols on it. CheckEndOfBoot looks for unclosed opens under this
  // handle.
  ImageHandle_ = Handles_.NewHandle("driver image");
  SetConfigurationTable(gEfiDxeServicesTableGuid, &DxeServices_);
  PublishHobList();
  // Comes after the service tables have been filled, so that the guard finds the finished entries;
  // a slot assigned later would not go through it.
  GuardServiceTpls(*this);
}

// Clearing gPlatform is what lets the next Platform be constructed; the bus is withdrawn because
// it is a member of the object now going away.
Platform::~Platform() {
  gPlatform = nullptr;
  SetCurrentBus(nullptr);
}

// Must not be called without a living Platform, since there is no object to refer to.
Platform &Platform::Current() { return *gPlatform; }

void Platform::Record(const std::string &Kind, const std::string &Text, nlohmann::json Data) {
  // Every event is stamped with the simulated time, so equal runs give equal times, however fast
  // the host is.
  Trace_.Add(NowUs_, Kind, Text, std::move(Data));
}

// Asks the fault plan whether this call is the one to fail. An empty result means carry on;
// otherwise the thunk must return the status at once, without doing the work. The caller chooses
// Failure, so each service fails in a way that is plausible for it.
std::optional<EFI_STATUS> Platform::ServiceFault(const std::string &Service, EFI_STATUS Failure) {
  if (!Faults_.Count(Service)) return std::nullopt;
  // The two innermost driver functions: a pool or variable helper, and who called it.
  std::string Caller;
  // The names are joined from the innermost outwards, as in "Helper, from Caller".
  for (const std::string &Name : DriverFunctionsOnStack(3)) Caller += (Caller.empty() ? "" : ", from ") + Name;
  if (Caller.empty()) Caller = "?";
  // One object serves both the trace and the error output, so the two cannot disagree. The point
  // is the running number of the failable call, which tells which call of the boot was hit.
  const nlohmann::json Data = {{"op", "injected"}, {"service", Service}, {"status", Failure}, {"point", Faults_.Calls()}, {"caller", Caller}};
  Record("fault", Service + " fails with " + StatusName(Failure) + " (failable call " + std::to_string(Faults_.Calls()) +
                      ", called from " + Caller + ")",
         Data);
  // Also where a crash cannot take it away: the sweep reads it from the boot's error output.
  std::fprintf(stderr, "%s%s\n", kFaultMarker, Data.dump().c_str());
  // Flushed before the driver sees the failure, so the line is out even if the driver crashes on
  // it.
  std::fflush(stderr);
  return Failure;
}

// Looks for faults that show only once the boot is over. It records them directly and not through
// RecordMisuse, because no driver function is on the stack any more to be named; the caller is
// given as "?".
void Platform::CheckEndOfBoot() {
  for (const std::string &Damage : Pool_.DamagedGuards()) {
    Record("misuse", "AllocatePool: " + Damage + ", found at the end of the boot",
           {{"op", "service"}, {"service", "AllocatePool"}, {"rule", Damage + ", found at the end of the boot"}, {"caller", "?"}});
  }
  // Asks for the opens made under the platform's own image handle; those made in the name of
  // another agent are not looked at here.
  for (const auto &[Handle, Entry] : Handles_.OpensNeedingClose(ImageHandle_)) {
    const std::string Rule = GuidName(Entry->Guid) + " on " + Handle->Label + " opened by the driver and never closed";
    Record("misuse", "OpenProtocol: " + Rule, {{"op", "service"}, {"service", "OpenProtocol"}, {"rule", Rule}, {"caller", "?"}});
  }
}

void Platform::RecordMisuse(const std::string &Service, const std::string &Rule, const std::string &Named) {
  // The event model may pass the name of the caller itself. Without one, the driver function now
  // on the stack is taken, so this has to run while the faulty call is still active.
  const std::string Caller = Named.empty() ? DriverFunctionOnStack() : Named;
  Record("misuse", Service + ": " + Rule + " (called from " + Caller + ")",
         {{"op", "service"}, {"service", Service}, {"rule", Rule}, {"caller", Caller}});
}

std::string Platform::FunctionName(const void *Function) const {
  if (Function == nullptr) return "NULL";
  const std::string Name = SymbolNameAt(Function);
  // An address would differ on every run: a function without a symbol is named as such.
  return Name.empty() ? "an unnamed function" : Name;
}

void Platform::AttachDriverGlobals() {
  // The driver is linked into the same program and shares these globals, so its functions can be
  // called directly, without going through its entry point. They point into this object and must
  // be attached again for the next Platform.
  gST = &SystemTable_;
  gBS = &BootServices_;
  gRT = &RuntimeServices_;
  gDS = &DxeServices_;
  gImageHandle = ImageHandle_;
}

EFI_STATUS Platform::StartDriver() { return StartDriver(ImageHandle_); }

EFI_STATUS Platform::StartDriver(EFI_HANDLE ImageHandle) {
  Record("image", "start the driver image (_ModuleEntryPoint)", {{"op", "entry"}});
  // The image handle goes to the entry point as its first argument, so a caller of this overload
  // can run the driver under a handle other than ImageHandle_.
  const EFI_STATUS Status = CallDriver(DriverEntry(), ImageHandle, &SystemTable_);
  Record("image", "_ModuleEntryPoint returned " + StatusName(Status), {{"op", "entry_returned"}, {"status", Status}});
  return Status;
}

// Calls the driver through its hook protocol at the TPL the real caller would have. With the
// platform at 4 and CallerTpl 8, the level goes up to 8, the hook runs, and the level goes back to
// 4. Raising works upwards only, so CallerTpl must not lie below the current level.
UINTN Platform::CallHook(UINT32 HookId, UINT32 Phase, EFI_TPL CallerTpl) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Handles_.LocateProtocol(gPlatformHookProtocolGuid, nullptr, &Interface))) {
    // A missing hook protocol is a mistake in the scenario and not an answer of the driver, so it
    // is thrown and not returned.
    throw std::runtime_error("PLATFORM_HOOK_PROTOCOL is not installed");
  }
  const auto *Hook = static_cast<PLATFORM_HOOK_PROTOCOL *>(Interface);
  const EFI_TPL Before = Events_.CurrentTpl();
  if (CallerTpl != Before) Events_.Raise(CallerTpl);
  // Taken before the call is recorded, so the range given to the observers begins with the hook's
  // own event.
  const size_t Begin = Trace_.Events().size();
  Record("hook", "hook " + HexText(HookId) + " phase " + std::to_string(Phase) + " at " + TplName(CallerTpl),
         {{"op", "call"}, {"hook", HookId}, {"phase", Phase}, {"tpl", CallerTpl}});
  const UINTN Result = CallDriver(Hook->Notify, HookId, Phase, static_cast<VOID *>(nullptr), UINT32{0});
  // The observers run before the return is recorded and before the TPL is put back, so they see
  // the state the hook left behind.
  for (const ReturnObserver &Observer : ReturnObservers()) {
    Observer(*this, "hook " + HexText(HookId) + " phase " + std::to_string(Phase), Begin);
  }
  // Compared here because the restore below would hide a hook that came back at another level than
  // it was called at.
  Record("hook", "hook " + HexText(HookId) + " phase " + std::to_string(Phase) + " returned " + std::to_string(Result) +
                     (Events_.CurrentTpl() == CallerTpl ? "" : ", TPL left at " + TplName(Events_.CurrentTpl())),
         {{"op", "returned"}, {"hook", HookId}, {"phase", Phase}, {"result", Result}, {"tpl_after", Events_.CurrentTpl()}});
  if (CallerTpl != Before) Events_.Restore(Before);
  return Result;
}

// There is no way to take an observer out again, so what it captures must live as long as the
// process runs platforms.
void AddReturnObserver(ReturnObserver Observer) { ReturnObservers().push_back(std::move(Observer)); }

void Platform::AdvanceUs(uint64_t Us) {
  NowUs_ += Us;
  // Listeners get the new absolute time and not the step, and are called once for each advance:
  // going from 500 by 1000 gives one call with 1500. A listener with several deadlines in between
  // has to work them off itself.
  for (const auto &Listener : TimeListeners_) Listener(NowUs_);
}

std::string Platform::HandleText(EFI_HANDLE Handle) const {
  // Null is told apart from a pointer the database does not know, because a trace reader draws
  // different conclusions from the two.
  if (Handle == nullptr) return "NULL";
  const SimHandle *H = Handles_.Find(Handle);
  return H != nullptr ? H->Label : "an unknown handle";
}

std::optional<EFI_STATUS> Platform::TakeFailure(const std::string &Service) {
  auto It = Failures_.find(Service);
  if (It == Failures_.end()) return std::nullopt;
  const EFI_STATUS Status = It->second;
  // Removed as it is used, so the next call of the same service goes through normally.
  Failures_.erase(It);
  return Status;
}

// Can be called again after the HOB list has changed: the entry is found by its GUID and pointed
// at the newly built list. The cast is needed because configuration table entries hold plain
// pointers.
void Platform::PublishHobList() { SetConfigurationTable(gEfiHobListGuid, const_cast<VOID *>(Hobs_.Build())); }

void Platform::SetConfigurationTable(const EFI_GUID &Guid, VOID *Table) {
  for (EFI_CONFIGURATION_TABLE &Entry : ConfigTable_) {
    if (Entry.VendorGuid == Guid) {
      // Replacing a table in place leaves the array where it is, so count and address in the
      // system table stay right.
      Entry.VendorTable = Table;
      return;
    }
  }
  ConfigTable_.push_back({Guid, Table});
  // Growing the vector may move its storage, so the system table needs the new address along with
  // the new count. A driver must read both again after a change and not keep the old array
  // pointer.
  SystemTable_.NumberOfTableEntries = ConfigTable_.size();
  SystemTable_.ConfigurationTable = ConfigTable_.data();
}

void Platform::RemoveConfigurationTable(const EFI_GUID &Guid) {
  std::erase_if(ConfigTable_, [&](const EFI_CONFIGURATION_TABLE &E) { return E.VendorGuid == Guid; });
  SystemTable_.NumberOfTableEntries = ConfigTable_.size();
  // An empty list is published as a null pointer with a count of 0.
  SystemTable_.ConfigurationTable = ConfigTable_.empty() ? nullptr : ConfigTable_.data();
}

EFI_HANDLE Platform::InstallProtocol(const EFI_GUID &Guid, VOID *Interface, const std::string &Label) {
  EFI_HANDLE Handle = Handles_.NewHandle(Label);
  // Recorded before the install, because the install can signal registered events, and their
  // records should come after their cause.
  if (Tracing()) Record("protocol", "platform installs " + GuidName(Guid) + (Label.empty() ? "" : " (" + Label + ")"),
                            {{"op", "platform_install"}, {"guid", GuidName(Guid)}});
  Handles_.Install(&Handle, Guid, Interface);
  return Handle;
}

EFI_HANDLE Platform::InstallProtocol(const EFI_GUID &Guid, VOID *Interface, const std::string &Label, size_t Size) {
  EFI_HANDLE Handle = Handles_.NewHandle(Label);
  Record("protocol", "platform installs " + GuidName(Guid) + (Label.empty() ? "" : " (" + Label + ")"),
         {{"op", "platform_install"}, {"guid", GuidName(Guid)}});
  // The size allows the handle database to overwrite the interface with traps after its
  // uninstallation; the overload above passes none.
  Handles_.Install(&Handle, Guid, Interface, Size);
  return Handle;
}

// Takes the protocol from the first handle whose uninstall is tried and answers with that status,
// success or not. Other handles with the same GUID keep theirs, so removing several takes several
// calls.
EFI_STATUS Platform::UninstallProtocol(const EFI_GUID &Guid) {
  for (EFI_HANDLE Handle : Handles_.Handles(&Guid)) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(Handles_.HandleProtocol(Handle, Guid, &Interface))) continue;
    const EFI_STATUS Status = Handles_.Uninstall(Handle, Guid, Interface);
    Record("protocol", "platform uninstalls " + GuidName(Guid) + " = " + StatusName(Status),
           {{"op", "platform_uninstall"}, {"guid", GuidName(Guid)}, {"status", Status}});
    return Status;
  }
  return EFI_NOT_FOUND;
}

EFI_HANDLE Platform::InstallMarkerProtocol(const EFI_GUID &Guid, const std::string &Label) {
  // For protocols whose mere presence is the message. Each marker gets a byte of its own, so every
  // installation has a distinct pointer that is not null, and the unique_ptr keeps that address
  // fixed while the vector grows.
  Markers_.push_back(std::make_unique<uint8_t>(0));
  return InstallProtocol(Guid, Markers_.back().get(), Label);
}

EFI_HANDLE Platform::InstallCallbackRegistry() {
  // The registry is a member of the platform, so its interface lives as long as the handle that
  // carries it.
  return InstallProtocol(gBootManagerCallbackProtocolGuid, Registry_.Interface(), "boot manager callback registry",
                         sizeof(BOOT_MANAGER_CALLBACK_PROTOCOL));
}

}  // namespace sim
