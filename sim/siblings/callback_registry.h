// A stand-in for the boot manager's callback registry (BOOT_MANAGER_CALLBACK_PROTOCOL): it
// records registrations and forwards, and runs a registered callback when a scenario asks.
#pragma once

#include <array>
#include <vector>

#include "boot_manager_callback.h"

namespace sim {

class Platform;

class CallbackRegistry {
 public:
  explicit CallbackRegistry(Platform &P);
  ~CallbackRegistry();
  BOOT_MANAGER_CALLBACK_PROTOCOL *Interface() { return &Protocol_; }

  struct Registration {
    UINTN Id;
    BOOT_MANAGER_CALLBACK Callback;
    VOID *Context;
  };
  const std::vector<Registration> &Registrations() const { return Registrations_; }
  size_t CountFor(UINTN Id) const;
  // Runs the latest callback registered for Id with the given arguments; EFI_NOT_FOUND when
  // none was registered.
  EFI_STATUS Run(UINTN Id, std::array<VOID *, 4> Args = {});
  // Argument lists ForwardCallback received, in order.
  const std::vector<std::array<VOID *, 4>> &Forwards() const { return Forwards_; }

 private:
  static EFI_STATUS EFIAPI RegisterThunk(UINTN Id, BOOT_MANAGER_CALLBACK Callback, VOID *Context, VOID *Out);
  static EFI_STATUS EFIAPI ForwardThunk(VOID *A1, VOID *A2, VOID *A3, VOID *A4);

  Platform &Platform_;
  BOOT_MANAGER_CALLBACK_PROTOCOL Protocol_{};
  std::vector<Registration> Registrations_;
  std::vector<std::array<VOID *, 4>> Forwards_;
};

}  // namespace sim
