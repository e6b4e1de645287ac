// The boot services table of the simulated platform: each service checks its arguments as the
// UEFI rules do, counts as a call that can fail (sim/firmware/service_faults.h), does its work
// through the platform's parts and records what happened.
#include <zlib.h>

#include <cstdarg>
#include <cstring>

#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "sim/firmware/device_path_text_host.h"
#include "sim/firmware/locate_device_path.h"
#include "sim/firmware/platform.h"
#include "sim/firmware/service_tables.h"
#include "sim/firmware/tpl_rules.h"
#include "sim/trace/device_path_printer.h"
#include "sim/trace/guid_names.h"

namespace sim {
namespace {

// What an output pointer holds where the UEFI rules leave it undefined: not canonical, so any
// use of it faults.
constexpr uint64_t kUndefinedPointer = 0xAFAFAFAFAFAFAFAFULL;

}  // namespace

// Static functions with the EFIAPI calling convention, so that their addresses fit the function
// pointers of EFI_BOOT_SERVICES. They have no object and reach all state through P(). A typical
// service checks its arguments, asks ServiceFault whether this call is to fail, calls the platform
// part that does the work, and then records the outcome; a fault returned early skips both the
// work and the record made here.
struct BootServiceThunks {
  static Platform &P() { return Platform::Current(); }

  static EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) { return P().Events_.Raise(NewTpl); }
  static VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) { P().Events_.Restore(OldTpl); }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
    // Has to come before the fault check, because both failure paths below write through Buffer.
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    // *Buffer is undefined after a failure: it gets a value no caller may use.
    if (auto F = P().ServiceFault("AllocatePool", EFI_OUT_OF_RESOURCES)) {
      *Buffer = reinterpret_cast<VOID *>(kUndefinedPointer);
      return *F;
    }
    const EFI_STATUS Status = P().Pool_.Allocate(Size, Buffer);
    // A real failure of the pool leaves the same value as a planned one, so a driver that ignores
    // the status faults on first use either way.
    if (EFI_ERROR(Status)) *Buffer = reinterpret_cast<VOID *>(kUndefinedPointer);
    // The text and the JSON are built only for a trace; returning here spares an untraced boot the
    // string work on every allocation.
    if (!P().Tracing()) return Status;
    P().Record("pool", "AllocatePool(" + std::to_string(Size) + ") = " + StatusName(Status),
               {{"op", "allocate"}, {"size", Size}, {"type", Type}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
    // Memory an installed interface still lives in must not go back to the pool.
    if (const ProtocolEntry *Installed = P().Handles_.InterfaceCovering(Buffer);
        Installed != nullptr && P().Pool_.SizeOf(Buffer)) {
      // Looked up before the free, while the pool still knows the buffer. The misuse is only
      // noted: the call goes on to Pool_.Free, and its status is what the driver sees.
      P().RecordMisuse("FreePool", "frees the buffer of an installed " + GuidName(Installed->Guid) + " interface");
    }
    std::string Problem;
    const EFI_STATUS Status = P().Pool_.Free(Buffer, &Problem);
    // A problem reported by Pool_.Free is recorded with or without a trace. In a trace it follows
    // the FreePool record, so the misuse can be read next to the call that caused it.
    if (!P().Tracing()) {
      if (!Problem.empty()) P().RecordMisuse("FreePool", Problem);
      return Status;
    }
    P().Record("pool", EFI_ERROR(Status) ? "FreePool of a buffer the pool never handed out" : "FreePool",
               {{"op", "free"}, {"status", Status}});
    if (!Problem.empty()) P().RecordMisuse("FreePool", Problem);
    return Status;
  }

  // Shares the code of CreateEventEx by passing no group.
  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context, EFI_EVENT *Event) {
    return CreateEventEx(Type, Tpl, Notify, Context, nullptr, Event);
  }
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                         const EFI_GUID *Group, EFI_EVENT *Event) {
    // Group, not the table entry the driver called, picks the name used for faults and records:
    // without a group it is "CreateEvent" even when the call came in through CreateEventEx.
    if (auto F = P().ServiceFault(Group ? "CreateEventEx" : "CreateEvent", EFI_OUT_OF_RESOURCES)) return *F;
    // A second source of failures beside ServiceFault. This one leaves a record marked as
    // injected, and returns before Events_.Create, so no event exists afterwards.
    if (auto Injected = P().TakeFailure(Group ? "CreateEventEx" : "CreateEvent")) {
      P().Record("event", std::string(Group ? "CreateEventEx" : "CreateEvent") + " = " + StatusName(*Injected) + " (injected)",
                 {{"op", "create"}, {"status", *Injected}});
      return *Injected;
    }
    const EFI_STATUS Status = P().Events_.Create(Type, Tpl, Notify, const_cast<VOID *>(Context), Group, Event);
    if (!P().Tracing()) return Status;
    const std::string Name = P().FunctionName(reinterpret_cast<const void *>(Notify));
    std::string Text = std::string(Group ? "CreateEventEx" : "CreateEvent") + "(" + TplName(Tpl) + ", " + Name;
    if (Group != nullptr) Text += ", group " + GuidName(*Group);
    // The id is looked up only after a success; after an error *Event need not hold an event, and
    // Find's result is dereferenced without a check.
    P().Record("event", Text + ") = " + StatusName(Status),
               {{"op", "create"}, {"tpl", Tpl}, {"notify", Name}, {"group", Group ? GuidName(*Group) : ""},
                {"status", Status}, {"id", EFI_ERROR(Status) ? 0 : P().Events_.Find(*Event)->Id}});
    return Status;
  }
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
    SimEvent *E = P().Events_.Find(Event);
    // An unknown event is recorded without asking Tracing() first, and Signal is not reached.
    if (E == nullptr) {
      P().Record("event", "SignalEvent of an unknown event", {{"op", "signal"}, {"status", EFI_INVALID_PARAMETER}});
      return EFI_INVALID_PARAMETER;
    }
    // Recorded ahead of Signal, so whatever is recorded while the signal is handled comes after
    // the call that set it off.
    if (P().Tracing()) P().Record("event", "SignalEvent(" + (E->Group ? "group " + GuidName(*E->Group) : E->Label) + ")",
                                  {{"op", "signal"}, {"id", E->Id}, {"group", E->Group ? GuidName(*E->Group) : ""}});
    return P().Events_.Signal(Event);
  }
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
    SimEvent *E = P().Events_.Find(Event);
    // Id and label are copied now because the record is written after Close, when E may no longer
    // be valid.
    const uint64_t Id = E ? E->Id : 0;
    const std::string Label = E ? E->Label : "an unknown event";
    // Handles_ can hold events given to RegisterProtocolNotify, so it has to drop this one before
    // the event is closed.
    P().Handles_.ForgetEvent(Event);
    const EFI_STATUS Status = P().Events_.Close(Event);
    if (P().Tracing()) P().Record("event", "CloseEvent(" + Label + ") = " + StatusName(Status), {{"op", "close"}, {"id", Id}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event) { return P().Events_.Check(Event); }

  // The interface type argument has no name because it is ignored; the interface is installed the
  // same way whatever the driver passes.
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Guid, EFI_INTERFACE_TYPE,
                                                    VOID *Interface) {
    if (Guid == nullptr) return EFI_INVALID_PARAMETER;
    if (auto F = P().ServiceFault("InstallProtocolInterface", EFI_OUT_OF_RESOURCES)) return *F;
    const EFI_STATUS Status = P().Handles_.Install(Handle, *Guid, Interface);
    if (P().Tracing()) P().Record("protocol", "InstallProtocolInterface(" + GuidName(*Guid) + ") = " + StatusName(Status),
                                  {{"op", "install"}, {"guid", GuidName(*Guid)}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
    // Placed before the argument checks, so a call with a null Handle goes through the TPL check
    // as well.
    CheckServiceTpl(P(), "InstallMultipleProtocolInterfaces");
    if (Handle == nullptr) return EFI_INVALID_PARAMETER;
    if (auto F = P().ServiceFault("InstallMultipleProtocolInterfaces", EFI_OUT_OF_RESOURCES)) return *F;
    // Collected first because the list is walked twice, once to look for conflicts and once to
    // install. The arguments G1, I1, G2, I2, NULL give two pairs.
    std::vector<std::pair<const EFI_GUID *, VOID *>> Pairs;
    // EFIAPI is the Microsoft convention on x64, whose variable arguments are laid out differently
    // from the host's; a plain va_list would read the wrong places.
    __builtin_ms_va_list Args;
    __builtin_ms_va_start(Args, Handle);
    for (;;) {
      const EFI_GUID *Guid = __builtin_va_arg(Args, const EFI_GUID *);
      // Tested before the interface is fetched, since the terminating null GUID has no interface
      // after it and another read would run past the arguments.
      if (Guid == nullptr) break;
      VOID *Interface = __builtin_va_arg(Args, VOID *);
      Pairs.emplace_back(Guid, Interface);
    }
    __builtin_ms_va_end(Args);
    // All or nothing: a protocol already on the handle refuses the whole call.
    if (*Handle != nullptr) {
      if (!P().Handles_.IsHandle(*Handle)) return EFI_INVALID_PARAMETER;
      for (const auto &[Guid, Interface] : Pairs) {
        VOID *Existing = nullptr;
        // HandleProtocol serves as a probe here: success means the handle already carries the
        // GUID, and Existing itself is not used. The test runs over all pairs before the first
        // Install, so a conflict on the last pair leaves the handle as it was.
        if (!EFI_ERROR(P().Handles_.HandleProtocol(*Handle, *Guid, &Existing))) {
          P().Record("protocol", "InstallMultipleProtocolInterfaces(" + GuidName(*Guid) + ") = EFI_ALREADY_STARTED",
                     {{"op", "install"}, {"guid", GuidName(*Guid)}, {"status", EFI_ALREADY_STARTED}});
          return EFI_ALREADY_STARTED;
        }
      }
    }
    // Asked for only after the conflict check and before the first Install, so a call refused
    // above never gets this far and an injected failure installs nothing.
    if (auto Injected = P().TakeFailure("InstallMultipleProtocolInterfaces")) {
      P().Record("protocol", "InstallMultipleProtocolInterfaces = " + StatusName(*Injected) + " (injected)",
                 {{"op", "install"}, {"status", *Injected}});
      return *Injected;
    }
    for (const auto &[Guid, Interface] : Pairs) {
      // Every pair goes through the same Handle pointer. When *Handle is null at the start, the
      // handle that the first Install stores there is the one the later pairs are added to.
      const EFI_STATUS Status = P().Handles_.Install(Handle, *Guid, Interface);
      if (P().Tracing()) P().Record("protocol", "InstallMultipleProtocolInterfaces(" + GuidName(*Guid) + ") = " + StatusName(Status),
                                    {{"op", "install"}, {"guid", GuidName(*Guid)}, {"status", Status}});
      if (EFI_ERROR(Status)) return Status;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID *Interface) {
    // Both the uninstall and the text of the record dereference Guid, so a null one has to end the
    // call here.
    if (Guid == nullptr) return EFI_INVALID_PARAMETER;
    if (auto F = P().ServiceFault("UninstallProtocolInterface", EFI_ACCESS_DENIED)) return *F;
    const EFI_STATUS Status = P().Handles_.Uninstall(Handle, *Guid, Interface);
    P().Record("protocol", "UninstallProtocolInterface(" + GuidName(*Guid) + ") = " + StatusName(Status),
               {{"op", "uninstall"}, {"guid", GuidName(*Guid)}, {"status", Status}});
    return Status;
  }
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface) {
    if (auto F = P().ServiceFault("HandleProtocol", EFI_UNSUPPORTED)) {
      // A failed lookup leaves null behind, so a driver that skips the status check does not go on
      // with an old pointer. Interface may itself be null, hence the test.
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
      // With TEST_PROTOCOL the caller only asks whether the protocol is there and Interface is not
      // an output, so the driver's variable must stay untouched.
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
    // A null GUID is reported as a misuse as well as refused, as in OpenProtocol. This service has
    // no planned fault: past this check the status is what Handles_.Close returns.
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
    // The planned fault looks like a protocol nobody installed: EFI_NOT_FOUND and a null
    // interface.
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
    // Once both pointers are known to be good, the outputs are set to zero and null, so each later
    // return that finds nothing, fails or refuses the search leaves an empty result.
    if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
    *NoHandles = 0;
    *Buffer = nullptr;
    if (Search == ByProtocol && Guid == nullptr) return EFI_INVALID_PARAMETER;
    if (Search == ByRegisterNotify) return EFI_UNSUPPORTED;
    if (auto F = P().ServiceFault("LocateHandleBuffer", EFI_NOT_FOUND)) return *F;
    // A null GUID asks Handles_ for the handles without a filter, so for AllHandles whatever the
    // driver passed as Guid is ignored.
    const std::vector<EFI_HANDLE> Found = P().Handles_.Handles(Search == ByProtocol ? Guid : nullptr);
    EFI_STATUS Status = EFI_NOT_FOUND;
    if (!Found.empty()) {
      VOID *Memory = nullptr;
      // The list is copied into pool memory because the driver owns it and gives it back with
      // FreePool. Three handles take 24 bytes with 8-byte pointers. If this allocation fails, its
      // status replaces EFI_NOT_FOUND and the count stays 0.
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
    // The path asked for is turned into text before the search, because a successful search moves
    // *Path on to the part that was not matched.
    const std::string Asked = Path != nullptr ? DriverDevicePathText(P().Pool_, *Path) : "NULL";
    const EFI_STATUS Status = Guid == nullptr ? EFI_INVALID_PARAMETER : LocateDevicePathByPrefix(P().Handles_, *Guid, Path, Device);
    nlohmann::json J = {{"op", "locate_device_path"}, {"guid", Guid ? GuidName(*Guid) : ""}, {"path", Asked}, {"status", Status}};
    std::string Text = "LocateDevicePath(" + (Guid ? GuidName(*Guid) : "NULL") + ", " + Asked + ") = " + StatusName(Status);
    // Only a success makes *Device and *Path meaningful, so the handle and the remaining path are
    // added to the record here and nowhere else.
    if (!EFI_ERROR(Status)) {
      J["handle"] = P().HandleText(*Device);
      const std::string Remaining = DriverDevicePathText(P().Pool_, *Path);
      J["remaining"] = Remaining;
      // If a handle matches the first two nodes of a three-node path, the third is shown as
      // remaining; if *Path now stands at the end node, the whole path was matched.
      Text += ": " + P().HandleText(*Device) + (IsDevicePathEndEntire(*Path) ? ", whole path" : ", remaining " + Remaining);
    }
    P().Record("protocol", Text, J);
    return Status;
  }

  // The list of driver image handles has no name because it is ignored: a driver cannot narrow the
  // connection to chosen drivers here.
  static EFI_STATUS EFIAPI ConnectController(EFI_HANDLE Handle, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *Remaining,
                                             BOOLEAN Recursive) {
    if (auto F = P().ServiceFault("ConnectController", EFI_NOT_FOUND)) return *F;
    std::vector<std::string> Notes;
    EFI_STATUS Status = EFI_INVALID_PARAMETER;  // a handle that is gone, or never was one
    if (P().Handles_.IsHandle(Handle)) {
      // OnConnectController, when set, takes the place of the device model's own Connect. Notes is
      // not passed to it, so no driver lines follow the record in that case.
      Status = P().OnConnectController ? P().OnConnectController(Handle, Remaining, Recursive)
                                       : P().Devices_.Connect(Handle, Remaining, Recursive != 0, Notes);
    } else if (!P().Handles_.WasHandle(Handle)) {
      // A stale handle gets only EFI_INVALID_PARAMETER; a value that never was a handle is
      // recorded as a misuse too.
      P().RecordMisuse("ConnectController", "ControllerHandle is not a handle");
    }
    if (!P().Tracing()) return Status;
    const std::string Device = P().HandleText(Handle);
    const std::string RemainingText = Remaining != nullptr ? DriverDevicePathText(P().Pool_, Remaining) : "";
    P().Record("connect", "ConnectController(" + Device + (Remaining ? ", remaining " + RemainingText : "") + ", " +
                              (Recursive ? "recursive" : "not recursive") + ") = " + StatusName(Status),
               {{"op", "connect"}, {"device", Device}, {"recursive", Recursive != 0}, {"remaining", Remaining != nullptr},
                {"remaining_path", RemainingText}, {"status", Status}});
    // Written after the ConnectController record, so the drivers' notes stand below the call they
    // belong to.
    for (const std::string &Note : Notes) P().Record("device", Note, {{"op", "driver"}, {"text", Note}});
    return Status;
  }
  static EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE Handle, EFI_HANDLE Driver, EFI_HANDLE Child) {
    if (auto F = P().ServiceFault("DisconnectController", EFI_OUT_OF_RESOURCES)) return *F;
    Platform &Pl = P();
    // Taken before the work, since disconnecting may destroy the handle and its text could then no
    // longer be made.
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
      Status = Pl.Devices_.Disconnect(Handle, Driver, Child, Notes);
    }
    if (!Pl.Tracing()) return Status;
    // The label is shown while the handle still exists, and also for a value that never was one. A
    // handle that existed but is gone by now is described as such in the text, while the JSON
    // keeps the label.
    const std::string Shown = Pl.Handles_.IsHandle(Handle) || !Pl.Handles_.WasHandle(Handle) ? Label : "a handle that is gone";
    // Success with no notes means that nothing was stopped, which the text spells out; the status
    // alone would look the same as a real disconnect.
    Pl.Record("connect",
              "DisconnectController(" + Shown + (Driver ? ", a driver" : "") + (Child ? ", a child" : "") + ") = " + StatusName(Status) +
                  (Notes.empty() && Status == EFI_SUCCESS ? ", no driver manages it" : ""),
              {{"op", "disconnect"}, {"device", Label}, {"driver", Driver != nullptr}, {"child", Child != nullptr},
               {"status", Status}, {"stopped", Notes}});
    for (const std::string &Note : Notes) Pl.Record("device", Note, {{"op", "driver"}, {"text", Note}});
    return Status;
  }
  // The boot policy, the source buffer and its size have no names because they are ignored: an
  // image is found through Path alone, even when the driver passes one in memory.
  static EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *Path, VOID *, UINTN,
                                     EFI_HANDLE *ImageHandle) {
    if (auto F = P().ServiceFault("LoadImage", EFI_NOT_FOUND)) return *F;
    return P().Images_.Load(Parent, Path, ImageHandle);
  }
  static EFI_STATUS EFIAPI StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
    // A planned fault returns before Images_.Start is called, so the image does not run and the
    // exit data pointers are left as they were.
    if (auto F = P().ServiceFault("StartImage", EFI_SECURITY_VIOLATION)) return *F;
    return P().Images_.Start(ImageHandle, ExitDataSize, ExitData);
  }
  static EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE ImageHandle) { return P().Images_.Unload(ImageHandle); }

  static EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
    // Recorded before the clock moves, so anything that is recorded while AdvanceUs runs comes
    // after the stall that caused it.
    if (P().Tracing()) P().Record("time", "Stall(" + std::to_string(Microseconds) + " us)", {{"op", "stall"}, {"us", Microseconds}});
    P().AdvanceUs(Microseconds);
    return EFI_SUCCESS;
  }
  // The starting value 0 gives the usual CRC-32, the one UEFI table headers use: the nine bytes
  // "123456789" give 0xCBF43926. Empty data is refused, as are null pointers.
  static EFI_STATUS EFIAPI CalculateCrc32(const VOID *Data, UINTN Size, UINT32 *Crc) {
    if (Data == nullptr || Size == 0 || Crc == nullptr) return EFI_INVALID_PARAMETER;
    *Crc = static_cast<UINT32>(crc32(0, static_cast<const Bytef *>(Data), static_cast<uInt>(Size)));
    return EFI_SUCCESS;
  }
  // memmove rather than memcpy, because CopyMem must also work when the two ranges overlap.
  static VOID EFIAPI CopyMemService(VOID *D, const VOID *S, UINTN L) { std::memmove(D, S, L); }
  // The UEFI service takes the size before the value and memset the value before the size, so the
  // last two arguments change places.
  static VOID EFIAPI SetMemService(VOID *B, UINTN S, UINT8 V) { std::memset(B, V, S); }
};

// Points the table at the thunks above. Entries not assigned here, like the other fields of Hdr,
// keep what the caller had put in Table, so the caller has to give them a defined value first.
void FillBootServices(EFI_BOOT_SERVICES &Table) {
  // Stored little-endian, the lowest byte 0x42 ("B") comes first in memory, so the bytes read in
  // the order of the text.
  Table.Hdr.Signature = 0x56524553544f4f42ULL;  // "BOOTSERV"
  // Despite the field's name this is the size of the whole table, header and function pointers
  // together.
  Table.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  Table.RaiseTPL = BootServiceThunks::RaiseTPL;
  Table.RestoreTPL = BootServiceThunks::RestoreTPL;
  Table.AllocatePool = BootServiceThunks::AllocatePool;
  Table.FreePool = BootServiceThunks::FreePool;
  Table.CreateEvent = BootServiceThunks::CreateEvent;
  Table.SignalEvent = BootServiceThunks::SignalEvent;
  Table.CloseEvent = BootServiceThunks::CloseEvent;
  Table.CheckEvent = BootServiceThunks::CheckEvent;
  Table.InstallProtocolInterface = BootServiceThunks::InstallProtocolInterface;
  Table.UninstallProtocolInterface = BootServiceThunks::UninstallProtocolInterface;
  Table.HandleProtocol = BootServiceThunks::HandleProtocol;
  Table.RegisterProtocolNotify = BootServiceThunks::RegisterProtocolNotify;
  Table.LocateDevicePath = BootServiceThunks::LocateDevicePath;
  Table.LoadImage = BootServiceThunks::LoadImage;
  Table.StartImage = BootServiceThunks::StartImage;
  Table.UnloadImage = BootServiceThunks::UnloadImage;
  Table.Stall = BootServiceThunks::Stall;
  Table.ConnectController = BootServiceThunks::ConnectController;
  Table.DisconnectController = BootServiceThunks::DisconnectController;
  Table.OpenProtocol = BootServiceThunks::OpenProtocol;
  Table.CloseProtocol = BootServiceThunks::CloseProtocol;
  Table.LocateHandleBuffer = BootServiceThunks::LocateHandleBuffer;
  Table.LocateProtocol = BootServiceThunks::LocateProtocol;
  Table.InstallMultipleProtocolInterfaces = BootServiceThunks::InstallMultipleProtocolInterfaces;
  Table.CalculateCrc32 = BootServiceThunks::CalculateCrc32;
  Table.CopyMem = BootServiceThunks::CopyMemService;
  Table.SetMem = BootServiceThunks::SetMemService;
  Table.CreateEventEx = BootServiceThunks::CreateEventEx;
}

}  // namespace sim
