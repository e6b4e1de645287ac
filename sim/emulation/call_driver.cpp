#include "sim/emulation/call_driver.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "sim/emulation/driver_image.h"

namespace sim {
namespace {

// The function-local static is built on first use, so a watch can be added even during static
// initialization.
std::vector<std::pair<std::string, std::function<void(uint64_t)>>> &Watches() {
  static std::vector<std::pair<std::string, std::function<void(uint64_t)>>> W;
  return W;
}

volatile int gOwnDriverCalls = 0;

}  // namespace

namespace detail {
volatile int *gDriverCalls = &gOwnDriverCalls;
}  // namespace detail

int DriverCallsRunning() { return *detail::gDriverCalls; }
void SetDriverCallCounter(volatile int *Counter) { detail::gDriverCalls = Counter != nullptr ? Counter : &gOwnDriverCalls; }

bool IsImageCode(const void *Address) {
  const ImageBoot *Boot = ImageBoot::Current();
  return Boot != nullptr && Boot->IsCode(reinterpret_cast<uint64_t>(Address));
}

uint64_t RunImageFunction(const void *Function, std::span<const uint64_t> Args) {
  ImageBoot *Boot = ImageBoot::Current();
  // Callers test IsImageCode first, as CallDriver does.
  if (Boot == nullptr) throw std::logic_error("no image boot runs");
  return Boot->Cpu().Call(reinterpret_cast<uint64_t>(Function), Args);
}

void *ImageSymbol(const std::string &Name) {
  const ImageBoot *Boot = ImageBoot::Current();
  if (Boot == nullptr) return nullptr;
  const auto Address = Boot->Symbol(Name.rfind("::", 0) == 0 ? Name.substr(2) : Name);
  if (!Address) throw std::runtime_error("the image's map names no single symbol " + Name);
  return reinterpret_cast<void *>(*Address);
}

DriverEntryPoint DriverEntry() {
  const ImageBoot *Boot = ImageBoot::Current();
  return Boot != nullptr ? reinterpret_cast<DriverEntryPoint>(Boot->EntryPoint()) : _ModuleEntryPoint;
}

void WatchImageFunctionReturns(const std::string &Name, std::function<void(uint64_t)> OnReturn) {
  Watches().emplace_back(Name, std::move(OnReturn));
}

void InstallImageReturnWatches(ImageBoot &Boot) {
  // The list is kept, so a later boot gets the same watches.
  for (const auto &[Name, OnReturn] : Watches()) {
    const auto Address = Boot.Symbol(Name);
    if (!Address) throw std::runtime_error("the image's map names no single function " + Name + " to watch");
    Boot.Cpu().ProbeReturns(*Address, OnReturn);
  }
}

}  // namespace sim
