#include "sim/siblings/callback_registry.h"

#include "sim/emulation/call_driver.h"
#include "sim/firmware/platform.h"

namespace sim {
namespace {
// Set by the constructor, so the registry built last is the one the thunks write to.
CallbackRegistry *gRegistry;

}  // namespace

CallbackRegistry::CallbackRegistry(Platform &P) : Platform_(P) {
  Protocol_.RegisterCallback = RegisterThunk;
  Protocol_.ForwardCallback = ForwardThunk;
  gRegistry = this;
}

CallbackRegistry::~CallbackRegistry() {
  // A registry built after this one has already taken the pointer over and must keep it.
  if (gRegistry == this) gRegistry = nullptr;
}

EFI_HANDLE CallbackRegistry::Install() {
  return Platform_.InstallProtocol(gBootManagerCallbackProtocolGuid, Interface(), "boot manager callback registry",
                                   sizeof(BOOT_MANAGER_CALLBACK_PROTOCOL));
}

CallbackRegistry &RegistryOf(Platform &P) { return P.SharedModel<CallbackRegistry>("callback registry", nullptr, P); }

EFI_HANDLE InstallCallbackRegistry(Platform &P) { return RegistryOf(P).Install(); }

// Counts replaced registrations too: after two for one Id under Replace, this gives 2 while Active
// returns one.
size_t CallbackRegistry::CountFor(UINTN Id) const {
  size_t N = 0;
  for (const Registration &R : Registrations_) N += R.Id == Id ? 1 : 0;
  return N;
}

std::vector<CallbackRegistry::Registration> CallbackRegistry::Active(UINTN Id) const {
  std::vector<Registration> Out;
  for (const Registration &R : Registrations_) {
    if (R.Id != Id) continue;
    // Dropping the earlier matches each time leaves only the last one.
    if (Rule == SameId::Replace) Out.clear();
    Out.push_back(R);
  }
  return Out;
}

EFI_STATUS EFIAPI CallbackRegistry::RegisterThunk(UINTN Id, BOOT_MANAGER_CALLBACK Callback, VOID *Context, VOID *Out) {
  CallbackRegistry &R = *gRegistry;
  // Taken before the append, so that the trace text counts only earlier registrations.
  const size_t Before = R.CountFor(Id);
  R.Registrations_.push_back({Id, Callback, Context});
  // The registry may write its scratch output; the driver never reads it.
  if (Out != nullptr) *static_cast<UINT64 *>(Out) = 0x5A5A5A5A5A5A5A5AULL;
  const std::string Name = R.Platform_.FunctionName(reinterpret_cast<void *>(Callback));
  std::string Text = "RegisterCallback(Id " + std::to_string(Id) + ", " + Name + ")";
  if (Before > 0) {
    Text += R.Rule == SameId::Keep ? ", kept beside " + std::to_string(Before) + " earlier" : ", replaces the earlier one";
  }
  R.Platform_.Record("callback", Text,
                     {{"op", "register"}, {"id", Id}, {"callback", Name}, {"active", R.Active(Id).size()}});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CallbackRegistry::ForwardThunk(VOID *A1, VOID *A2, VOID *A3, VOID *A4) {
  CallbackRegistry &R = *gRegistry;
  R.Forwards_.push_back({A1, A2, A3, A4});
  R.Platform_.Record("callback", "ForwardCallback", {{"op", "forward"}});
  return EFI_SUCCESS;
}

EFI_STATUS CallbackRegistry::Run(UINTN Id, std::array<VOID *, 4> Args) {
  // Active returns a copy, so a callback that registers another one while running neither disturbs
  // this loop nor joins it.
  const std::vector<Registration> Standing = Active(Id);
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (const Registration &R : Standing) {
    const std::string Name = Platform_.FunctionName(reinterpret_cast<void *>(R.Callback));
    Platform_.Record("callback", "run Id " + std::to_string(Id) + " callback " + Name, {{"op", "run"}, {"id", Id}});
    Status = CallDriver(R.Callback, Args[0], Args[1], Args[2], Args[3]);
    Platform_.Record("callback", "Id " + std::to_string(Id) + " callback returned " + StatusName(Status),
                     {{"op", "returned"}, {"id", Id}, {"status", Status}});
  }
  return Status;
}

}  // namespace sim
