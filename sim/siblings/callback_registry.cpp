#include "sim/siblings/callback_registry.h"

#include "sim/emulation/call_driver.h"
#include "sim/firmware/platform.h"

namespace sim {
namespace {
CallbackRegistry *gRegistry;
}

CallbackRegistry::CallbackRegistry(Platform &P) : Platform_(P) {
  Protocol_.RegisterCallback = RegisterThunk;
  Protocol_.ForwardCallback = ForwardThunk;
  gRegistry = this;
}

CallbackRegistry::~CallbackRegistry() {
  if (gRegistry == this) gRegistry = nullptr;
}

size_t CallbackRegistry::CountFor(UINTN Id) const {
  size_t N = 0;
  for (const Registration &R : Registrations_) N += R.Id == Id ? 1 : 0;
  return N;
}

EFI_STATUS EFIAPI CallbackRegistry::RegisterThunk(UINTN Id, BOOT_MANAGER_CALLBACK Callback, VOID *Context, VOID *Out) {
  CallbackRegistry &R = *gRegistry;
  R.Registrations_.push_back({Id, Callback, Context});
  // The registry may write its scratch output; the driver never reads it.
  if (Out != nullptr) *static_cast<UINT64 *>(Out) = 0x5A5A5A5A5A5A5A5AULL;
  R.Platform_.Record("callback", "RegisterCallback(Id " + std::to_string(Id) + ", " + R.Platform_.FunctionName(reinterpret_cast<void *>(Callback)) + ")",
                     {{"op", "register"}, {"id", Id}, {"callback", R.Platform_.FunctionName(reinterpret_cast<void *>(Callback))}});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CallbackRegistry::ForwardThunk(VOID *A1, VOID *A2, VOID *A3, VOID *A4) {
  CallbackRegistry &R = *gRegistry;
  R.Forwards_.push_back({A1, A2, A3, A4});
  R.Platform_.Record("callback", "ForwardCallback", {{"op", "forward"}});
  return EFI_SUCCESS;
}

EFI_STATUS CallbackRegistry::Run(UINTN Id, std::array<VOID *, 4> Args) {
  for (auto It = Registrations_.rbegin(); It != Registrations_.rend(); ++It) {
    if (It->Id != Id) continue;
    const std::string Name = Platform_.FunctionName(reinterpret_cast<void *>(It->Callback));
    Platform_.Record("callback", "run Id " + std::to_string(Id) + " callback " + Name, {{"op", "run"}, {"id", Id}});
    const EFI_STATUS Status = CallDriver(It->Callback, Args[0], Args[1], Args[2], Args[3]);
    Platform_.Record("callback", "Id " + std::to_string(Id) + " callback returned " + StatusName(Status),
                     {{"op", "returned"}, {"id", Id}, {"status", Status}});
    return Status;
  }
  return EFI_NOT_FOUND;
}

}  // namespace sim
