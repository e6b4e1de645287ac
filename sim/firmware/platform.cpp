#include "sim/firmware/platform.h"

#include <stdexcept>

#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "platform_hook.h"
#include "sim/firmware/service_tables.h"
#include "sim/firmware/tpl_rules.h"
#include "sim/devices/processors.h"
#include "sim/emulation/call_driver.h"
#include "sim/trace/symbol_names.h"
#include "host/json/hex_text.h"

namespace sim {
namespace {

Platform *gPlatform;

// A local static is built on first use, so an observer can be added during static initialisation,
// before a Platform exists. The list belongs to the process and carries over from one Platform to
// the next.
std::vector<ReturnObserver> &ReturnObservers() {
  static std::vector<ReturnObserver> Observers;
  return Observers;
}

using jsonvalues::HexText;

}  // namespace

Platform::Platform() : Console_(*this) {
  if (gPlatform != nullptr) throw std::logic_error("one simulated platform at a time");
  gPlatform = this;
  SetCurrentBus(&Bus_);
  Bus_.OnAccess = [this](const HwAccess &A) {
    if (!Trace_.Recording || !Trace_.RecordHardware || A.Unrecorded || (A.Decoded && !Trace_.RecordDecodedHardware)) return;
    // On a machine with several processors, MSR and CPUID accesses name the one they ran on.
    const bool PerCpu = Bus_.ProcessorCount() > 1 && (A.Op.rfind("msr_", 0) == 0 || A.Op == "cpuid");
    const bool Msr = A.Op.rfind("msr_", 0) == 0;
    const std::string Name = Msr ? MsrName(static_cast<uint32_t>(A.Address)) : "";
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
    NotifyBegins_.push_back(Trace_.Events().size());
    if (Trace_.Recording) Record("notify", "notify " + E.Label + " at " + TplName(Tpl), {{"op", "notify"}, {"id", E.Id}, {"function", E.Label}, {"tpl", Tpl}});
  };
  Events_.OnNotifyReturned = [this](const std::string &Label) {
    const size_t Begin = NotifyBegins_.empty() ? 0 : NotifyBegins_.back();
    if (!NotifyBegins_.empty()) NotifyBegins_.pop_back();
    for (const ReturnObserver &Observer : ReturnObservers()) Observer(*this, Label, Begin);
  };
  Events_.OnMisuse = [this](const std::string &Service, const std::string &Rule, const std::string &Caller) {
    RecordMisuse(Service, Rule, Caller);
  };
  Variables_.OnMisuse = [this](const std::string &Rule) { RecordMisuse("SetVariable", Rule); };
  Handles_.OnInstall = [this](EFI_HANDLE, const EFI_GUID &Guid) {
    if (Guid == gEfiVariableWriteArchProtocolGuid) Variables_.WritesReady = true;
  };
  Handles_.OnMisuse = [this](const std::string &Service, const std::string &Rule) { RecordMisuse(Service, Rule); };
  Handles_.GuidText = [](const EFI_GUID &Guid) { return GuidName(Guid); };
  Handles_.StopAgent = [this](EFI_HANDLE Controller, EFI_HANDLE Agent) {
    if (Devices_.ManagedBy(Controller, Agent) == nullptr) return;
    std::vector<std::string> Notes;
    Devices_.Disconnect(Controller, Agent, nullptr, Notes);
    for (const std::string &Note : Notes) Record("device", Note, {{"op", "driver"}, {"text", Note}});
  };
  Handles_.Poison().OnCall = [this](const std::string &Protocol) {
    RecordMisuse(Protocol, "a member of the interface was called after its uninstallation");
  };

  FillBootServices(BootServices_);
  FillRuntimeServices(RuntimeServices_);
  FillDxeServices(DxeServices_);

  SystemTable_.Hdr.Signature = 0x5453595320494249ULL;  // "IBI SYST"
  SystemTable_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  SystemTable_.ConOut = Console_.Protocol();
  SystemTable_.BootServices = &BootServices_;
  SystemTable_.RuntimeServices = &RuntimeServices_;
  ImageHandle_ = Handles_.NewHandle("driver image");
  SetConfigurationTable(gEfiDxeServicesTableGuid, &DxeServices_);
  PublishHobList();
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

UINTN Platform::CallHook(UINT32 HookId, UINT32 Phase, EFI_TPL CallerTpl) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Handles_.LocateProtocol(gPlatformHookProtocolGuid, nullptr, &Interface))) {
    throw std::runtime_error("PLATFORM_HOOK_PROTOCOL is not installed");
  }
  const auto *Hook = static_cast<PLATFORM_HOOK_PROTOCOL *>(Interface);
  const EFI_TPL Before = Events_.CurrentTpl();
  if (CallerTpl != Before) Events_.Raise(CallerTpl);
  const size_t Begin = Trace_.Events().size();
  Record("hook", "hook " + HexText(HookId) + " phase " + std::to_string(Phase) + " at " + TplName(CallerTpl),
         {{"op", "call"}, {"hook", HookId}, {"phase", Phase}, {"tpl", CallerTpl}});
  const UINTN Result = CallDriver(Hook->Notify, HookId, Phase, static_cast<VOID *>(nullptr), UINT32{0});
  for (const ReturnObserver &Observer : ReturnObservers()) {
    Observer(*this, "hook " + HexText(HookId) + " phase " + std::to_string(Phase), Begin);
  }
  Record("hook", "hook " + HexText(HookId) + " phase " + std::to_string(Phase) + " returned " + std::to_string(Result) +
                     (Events_.CurrentTpl() == CallerTpl ? "" : ", TPL left at " + TplName(Events_.CurrentTpl())),
         {{"op", "returned"}, {"hook", HookId}, {"phase", Phase}, {"result", Result}, {"tpl_after", Events_.CurrentTpl()}});
  if (CallerTpl != Before) Events_.Restore(Before);
  PowerMoment End;
  End.What = PowerMoment::Kind::HookEnd;
  End.HookId = HookId;
  End.Phase = Phase;
  TellPowerMoment(End);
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


}  // namespace sim
