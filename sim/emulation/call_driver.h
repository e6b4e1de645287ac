// The one way the simulator runs driver code. The host build's driver is a library of this
// program, and a call is a call; with a driver image (hooksim --image) a function that lies in
// the image runs on the emulated processor instead, nesting as the calls do. Every place that
// calls the driver (the entry point, notify functions, the hook protocol's Notify, registry
// callbacks, MP-services procedures, driver-call steps) goes through CallDriver, and the few
// places that read the driver's module globals go through DriverGlobal, so that each works
// with either.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <type_traits>

#include "uefi/system_table.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace sim {

// Whether Address is code of the driver image running now (never, in the host build).
bool IsImageCode(const void *Address);
// Runs the image's function at Function with Args as Microsoft-ABI arguments; returns RAX.
uint64_t RunImageFunction(const void *Function, std::span<const uint64_t> Args);
// The address of the image's function or global called Name ("mCapsuleDigest"; a leading
// "::" is passed over); nullptr when no image runs.
// Throws std::runtime_error when an image runs and its map has no such name, or several.
void *ImageSymbol(const std::string &Name);

// How many calls into the driver are running now (nested calls each count), in this process.
// The count lives where SetDriverCallCounter points it: a boot's process points it at memory
// its parent reads once the process is gone, to tell a crash of the driver (a call of it was
// running: its code, or a service it called) from one of the simulator.
int DriverCallsRunning();
void SetDriverCallCounter(volatile int *Counter);  // nullptr: back to the process's own count

namespace detail {
extern volatile int *gDriverCalls;
// Counts one call into the driver while it lives, however the call ends (a reset or a stopped
// boot comes out of the driver as an exception).
struct DriverCallScope {
  DriverCallScope() { *gDriverCalls = *gDriverCalls + 1; }
  ~DriverCallScope() { *gDriverCalls = *gDriverCalls - 1; }
  DriverCallScope(const DriverCallScope &) = delete;
  DriverCallScope &operator=(const DriverCallScope &) = delete;
};

template <typename T>
uint64_t ToRegister(T V) {
  if constexpr (std::is_null_pointer_v<T>) {
    return 0;
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uint64_t>(V);
  } else {
    return static_cast<uint64_t>(V);
  }
}
template <typename R>
R FromRegister(uint64_t V) {
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(V);
  } else {
    return static_cast<R>(V);
  }
}
}  // namespace detail

// Function(Args...), wherever Function lies.
template <typename F, typename... A>
auto CallDriver(F *Function, A... Args) -> decltype(Function(Args...)) {
  using R = decltype(Function(Args...));
  const detail::DriverCallScope Running;
  if (IsImageCode(reinterpret_cast<const void *>(Function))) {
    const std::array<uint64_t, sizeof...(A)> Raw = {detail::ToRegister(Args)...};
    const uint64_t Result = RunImageFunction(reinterpret_cast<const void *>(Function), Raw);
    if constexpr (!std::is_void_v<R>)
      return detail::FromRegister<R>(Result);
    else
      return;
  }
  return Function(Args...);
}

// The driver function called Name: the image's when one runs, else HostFunction.
template <typename F>
F *DriverFunction(const std::string &Name, F *HostFunction) {
  void *InImage = ImageSymbol(Name);
  return InImage != nullptr ? reinterpret_cast<F *>(InImage) : HostFunction;
}

// The driver's module global called Name: the image's when one runs, else HostGlobal. The
// image's records have the host build's layout (fixed-width fields; both are x64).
template <typename T>
T &DriverGlobal(const std::string &Name, T &HostGlobal) {
  void *InImage = ImageSymbol(Name);
  return InImage != nullptr ? *static_cast<T *>(InImage) : HostGlobal;
}

// The driver's entry point: the image's (from its header) when one runs.
using DriverEntryPoint = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
DriverEntryPoint DriverEntry();

// OnReturn learns what each call of the driver function Name returns, for a handler the
// dispatcher calls through its table and whose result nothing else shows. The image's are
// probed where they return; the host build's are wrapped by the linker (cmake/host.cmake).
void WatchImageFunctionReturns(const std::string &Name, std::function<void(uint64_t Rax)> OnReturn);

}  // namespace sim

// SIM_DRIVER_FUNCTION(PmTimerDelayUs) is the function to call; SIM_DRIVER_GLOBAL(mCapsuleDigest)
// the global to read.
#define SIM_DRIVER_FUNCTION(Name) (::sim::DriverFunction(#Name, &Name))
#define SIM_DRIVER_GLOBAL(Name) (::sim::DriverGlobal(#Name, Name))
