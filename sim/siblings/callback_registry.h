// A stand-in for the boot manager's callback registry (BOOT_MANAGER_CALLBACK_PROTOCOL): it
// records registrations and forwards, and runs the callbacks registered for an Id when a
// scenario asks. Whether a second registration for an Id replaces the first or is kept beside
// it is the registry's own rule, which the driver cannot know; a scenario chooses it, so that
// what the driver does when it registers an Id again shows under both. The platform knows no
// registry: a boot that has one makes it with RegistryOf and hands it to whoever needs it.
#pragma once

#include <array>
#include <vector>

#include "boot_manager_callback.h"

namespace sim {

class Platform;

class CallbackRegistry {
 public:
  enum class SameId { Replace, Keep };

  explicit CallbackRegistry(Platform &P);
  ~CallbackRegistry();
  BOOT_MANAGER_CALLBACK_PROTOCOL *Interface() { return &Protocol_; }

  struct Registration {
    UINTN Id;
    BOOT_MANAGER_CALLBACK Callback;
    VOID *Context;
  };
  // Every RegisterCallback call, in order.
  const std::vector<Registration> &Registrations() const { return Registrations_; }
  size_t CountFor(UINTN Id) const;
  // What stands for Id now: the latest registration (Replace), or all of them in order (Keep).
  std::vector<Registration> Active(UINTN Id) const;
  // Runs what stands for Id with the given arguments, in order, and returns the last status;
  // EFI_NOT_FOUND when nothing was registered.
  EFI_STATUS Run(UINTN Id, std::array<VOID *, 4> Args = {});
  // Argument lists ForwardCallback received, in order.
  const std::vector<std::array<VOID *, 4>> &Forwards() const { return Forwards_; }

  SameId Rule = SameId::Replace;
  // Installs the interface on a new handle of the platform, as the boot manager does.
  EFI_HANDLE Install();

 private:
  static EFI_STATUS EFIAPI RegisterThunk(UINTN Id, BOOT_MANAGER_CALLBACK Callback, VOID *Context, VOID *Out);
  static EFI_STATUS EFIAPI ForwardThunk(VOID *A1, VOID *A2, VOID *A3, VOID *A4);

  Platform &Platform_;
  BOOT_MANAGER_CALLBACK_PROTOCOL Protocol_{};
  std::vector<Registration> Registrations_;
  std::vector<std::array<VOID *, 4>> Forwards_;
};

// The registry of P's boot: made at the first call and kept as long as the platform.
CallbackRegistry &RegistryOf(Platform &P);
// Installs RegistryOf(P).
EFI_HANDLE InstallCallbackRegistry(Platform &P);

}  // namespace sim
