/*
 * Puts a wrapper into service table slots that compares the current TPL with the service's limit
 * before passing the call on. GuardServiceTpls goes through the slots; for each, Guard::Install
 * saves the original pointer, looks up the limit and writes Call into the slot. Call turns to
 * CheckServiceTpl when the cached limit is exceeded, and that records the misuse. A misuse does
 * not block anything: the original service still runs and its result goes back to the caller.
 */
#include "sim/firmware/tpl_rules.h"

#include <map>

#include "sim/firmware/platform.h"

namespace sim {
namespace {

// The names are matched letter for letter with the strings given to Install and CheckServiceTpl. A
// name without an entry has no limit, so a misspelt one would go unchecked without any error.
const std::map<std::string, EFI_TPL> &Limits() {
  static const std::map<std::string, EFI_TPL> Table = {
      {"WaitForEvent", TPL_APPLICATION},
      // Variable services, and connecting and disconnecting drivers.
      {"GetVariable", TPL_CALLBACK},
      {"GetNextVariableName", TPL_CALLBACK},
      {"SetVariable", TPL_CALLBACK},
      {"QueryVariableInfo", TPL_CALLBACK},
      {"ConnectController", TPL_CALLBACK},
      {"DisconnectController", TPL_CALLBACK},
      // Memory allocation.
      {"AllocatePages", TPL_NOTIFY},
      {"FreePages", TPL_NOTIFY},
      {"GetMemoryMap", TPL_NOTIFY},
      {"AllocatePool", TPL_NOTIFY},
      {"FreePool", TPL_NOTIFY},
      // Protocol handler services.
      {"InstallProtocolInterface", TPL_NOTIFY},
      {"ReinstallProtocolInterface", TPL_NOTIFY},
      {"UninstallProtocolInterface", TPL_NOTIFY},
      {"HandleProtocol", TPL_NOTIFY},
      {"RegisterProtocolNotify", TPL_NOTIFY},
      {"LocateHandle", TPL_NOTIFY},
      {"LocateDevicePath", TPL_NOTIFY},
      {"OpenProtocol", TPL_NOTIFY},
      {"CloseProtocol", TPL_NOTIFY},
      {"OpenProtocolInformation", TPL_NOTIFY},
      {"ProtocolsPerHandle", TPL_NOTIFY},
      {"LocateHandleBuffer", TPL_NOTIFY},
      {"LocateProtocol", TPL_NOTIFY},
      {"InstallMultipleProtocolInterfaces", TPL_NOTIFY},
      {"UninstallMultipleProtocolInterfaces", TPL_NOTIFY},
      // Console output.
      {"ConOut.Reset", TPL_NOTIFY},
      {"ConOut.OutputString", TPL_NOTIFY},
      {"ConOut.TestString", TPL_NOTIFY},
      {"ConOut.QueryMode", TPL_NOTIFY},
      {"ConOut.SetMode", TPL_NOTIFY},
      {"ConOut.SetAttribute", TPL_NOTIFY},
      {"ConOut.ClearScreen", TPL_NOTIFY},
      {"ConOut.SetCursorPosition", TPL_NOTIFY},
      {"ConOut.EnableCursor", TPL_NOTIFY},
      // Allowed at every level.
      {"Stall", TPL_HIGH_LEVEL},
      {"CalculateCrc32", TPL_HIGH_LEVEL},
  };
  return Table;
}

// Takes the member's own type out of a pointer to member: for &EFI_BOOT_SERVICES::Stall it yields
// the plain function pointer type of Stall, which Guard then splits into result and arguments. The
// general form has no body, so anything but a pointer to member fails to compile.
template <typename Member>
struct MemberOf;
template <typename Class, typename Function>
struct MemberOf<Function Class::*> {
  using Type = Function;
};

// One wrapper per table slot: checks the TPL, then calls the service that was in the slot.
template <auto Slot, typename Function = typename MemberOf<decltype(Slot)>::Type>
struct Guard;
// Matching on the slot's function pointer type gives Call the same signature and calling
// convention as the service, so it can stand in the slot itself. A service with a variable
// argument list does not match.
template <auto Slot, typename Result, typename... Args>
struct Guard<Slot, Result(EFIAPI *)(Args...)> {
  // Call is a plain function with no object behind it, so its state is static. Each slot has its
  // own instantiation and thus its own copy, but two tables of the same type share it: installing
  // into a second one replaces the Original used by both.
  static inline Result(EFIAPI *Original)(Args...) = nullptr;
  static inline const char *Name = nullptr;
  static inline EFI_TPL Limit = TPL_HIGH_LEVEL;  // looked up once: every call passes here

  static Result EFIAPI Call(Args... A) {
    // The platform is the one current at the time of the call, not the one the wrapper was
    // installed for.
    Platform &P = Platform::Current();
    // Keeps the lookup by name off the ordinary path. SetVariable at TPL_NOTIFY (16) is above
    // TPL_CALLBACK (8) and goes to the check; at TPL_CALLBACK it passes straight on.
    if (P.Events().CurrentTpl() > Limit) CheckServiceTpl(P, Name);
    return Original(A...);
  }
  template <typename Table>
  static void Install(Table &T, const char *Service) {
    // Without the second test a repeated install would save Call as its own Original, and the next
    // call would recurse without end.
    if (T.*Slot == nullptr || T.*Slot == Call) return;  // not simulated, or guarded already
    Original = T.*Slot;
    // Compares the pointers, not the text: the same literal skips the lookup, and a different
    // pointer merely costs one more. A service without a limit gets TPL_HIGH_LEVEL, the top level,
    // so the comparison in Call does not trip.
    if (Name != Service) Limit = ServiceTplLimit(Service).value_or(TPL_HIGH_LEVEL);
    Name = Service;
    // The slot is switched last, when Original, Limit and Name are all in place for the first
    // call.
    T.*Slot = Call;
  }
};

}  // namespace

std::optional<EFI_TPL> ServiceTplLimit(const std::string &Service) {
  const auto It = Limits().find(Service);
  if (It == Limits().end()) return std::nullopt;
  return It->second;
}

void CheckServiceTpl(Platform &P, const char *Service) {
  const std::optional<EFI_TPL> Limit = ServiceTplLimit(Service);
  const EFI_TPL Now = P.Events().CurrentTpl();
  // A call exactly at its limit is allowed. The limit and the TPL are read afresh here, because
  // this function is also called directly, without a Guard in front.
  if (!Limit || Now <= *Limit) return;
  P.RecordMisuse(Service, "called at " + TplName(Now) + ", above its limit " + TplName(*Limit));
}

void GuardServiceTpls(Platform &P) {
  // The slots have to be filled before this runs: an empty one is skipped, and a pointer stored in
  // a slot later replaces the wrapper and goes unchecked.
  EFI_BOOT_SERVICES &B = *P.BootServices();
  Guard<&EFI_BOOT_SERVICES::WaitForEvent>::Install(B, "WaitForEvent");
  Guard<&EFI_BOOT_SERVICES::ConnectController>::Install(B, "ConnectController");
  Guard<&EFI_BOOT_SERVICES::DisconnectController>::Install(B, "DisconnectController");
  Guard<&EFI_BOOT_SERVICES::AllocatePages>::Install(B, "AllocatePages");
  Guard<&EFI_BOOT_SERVICES::FreePages>::Install(B, "FreePages");
  Guard<&EFI_BOOT_SERVICES::AllocatePool>::Install(B, "AllocatePool");
  Guard<&EFI_BOOT_SERVICES::FreePool>::Install(B, "FreePool");
  Guard<&EFI_BOOT_SERVICES::InstallProtocolInterface>::Install(B, "InstallProtocolInterface");
  Guard<&EFI_BOOT_SERVICES::ReinstallProtocolInterface>::Install(B, "ReinstallProtocolInterface");
  Guard<&EFI_BOOT_SERVICES::UninstallProtocolInterface>::Install(B, "UninstallProtocolInterface");
  Guard<&EFI_BOOT_SERVICES::HandleProtocol>::Install(B, "HandleProtocol");
  Guard<&EFI_BOOT_SERVICES::RegisterProtocolNotify>::Install(B, "RegisterProtocolNotify");
  Guard<&EFI_BOOT_SERVICES::LocateHandle>::Install(B, "LocateHandle");
  Guard<&EFI_BOOT_SERVICES::LocateDevicePath>::Install(B, "LocateDevicePath");
  Guard<&EFI_BOOT_SERVICES::OpenProtocol>::Install(B, "OpenProtocol");
  Guard<&EFI_BOOT_SERVICES::CloseProtocol>::Install(B, "CloseProtocol");
  Guard<&EFI_BOOT_SERVICES::ProtocolsPerHandle>::Install(B, "ProtocolsPerHandle");
  Guard<&EFI_BOOT_SERVICES::LocateHandleBuffer>::Install(B, "LocateHandleBuffer");
  Guard<&EFI_BOOT_SERVICES::LocateProtocol>::Install(B, "LocateProtocol");
  Guard<&EFI_BOOT_SERVICES::Stall>::Install(B, "Stall");
  Guard<&EFI_BOOT_SERVICES::CalculateCrc32>::Install(B, "CalculateCrc32");

  EFI_RUNTIME_SERVICES &R = *P.RuntimeServices();
  Guard<&EFI_RUNTIME_SERVICES::GetVariable>::Install(R, "GetVariable");
  Guard<&EFI_RUNTIME_SERVICES::GetNextVariableName>::Install(R, "GetNextVariableName");
  Guard<&EFI_RUNTIME_SERVICES::SetVariable>::Install(R, "SetVariable");

  // The "ConOut." prefix keeps general names such as Reset distinct in the one flat limit table.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL &C = *P.Screen().Protocol();
  Guard<&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Reset>::Install(C, "ConOut.Reset");
  Guard<&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::OutputString>::Install(C, "ConOut.OutputString");
  Guard<&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::TestString>::Install(C, "ConOut.TestString");
  Guard<&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::QueryMode>::Install(C, "ConOut.QueryMode");
  Guard<&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode>::Install(C, "ConOut.SetMode");
  Guard<&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute>::Install(C, "ConOut.SetAttribute");
  Guard<&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::ClearScreen>::Install(C, "ConOut.ClearScreen");
  Guard<&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition>::Install(C, "ConOut.SetCursorPosition");
  Guard<&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor>::Install(C, "ConOut.EnableCursor");
}

}  // namespace sim
