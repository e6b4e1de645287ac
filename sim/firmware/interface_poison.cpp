#include "sim/firmware/interface_poison.h"

#include <array>
#include <cstring>
#include <utility>

#include "uefi/base.h"

namespace sim {
namespace {

InterfacePoison *gPoison;
constexpr size_t kTraps = 16;

}  // namespace

// One trap function per slot, so that the trap that ran names the protocol it was put into. It
// stands in for members of every type, so it carries no function type signature for the
// undefined-behaviour checks to compare against.
template <size_t N>
struct PoisonTrap {
  __attribute__((no_sanitize("function"))) static EFI_STATUS EFIAPI Run() {
    InterfacePoison::Called(N);
    return EFI_UNSUPPORTED;
  }
};

namespace {
template <size_t... I>
constexpr std::array<void *, kTraps> TrapTable(std::index_sequence<I...>) {
  return {reinterpret_cast<void *>(&PoisonTrap<I>::Run)...};
}
const std::array<void *, kTraps> &Traps() {
  static const std::array<void *, kTraps> Table = TrapTable(std::make_index_sequence<kTraps>{});
  return Table;
}
}  // namespace

InterfacePoison::InterfacePoison() : TrapNames_(kTraps) { gPoison = this; }

InterfacePoison::~InterfacePoison() {
  if (gPoison == this) gPoison = nullptr;
}

void InterfacePoison::Called(size_t Trap) {
  if (gPoison == nullptr || !gPoison->OnCall) return;
  gPoison->OnCall(gPoison->TrapNames_[Trap]);
}

void InterfacePoison::Poison(void *Interface, size_t Size, const std::string &Protocol) {
  if (Interface == nullptr || Size == 0 || IsPoisoned(Interface)) return;
  auto *Bytes = static_cast<uint8_t *>(Interface);
  const size_t Trap = NextTrap_++ % kTraps;
  TrapNames_[Trap] = Protocol;
  Saved_[Interface] = Saved{std::vector<uint8_t>(Bytes, Bytes + Size), Trap};
  std::memset(Bytes, 0xDE, Size);
  const void *Target = Traps()[Trap];
  // Members are pointer-aligned in the interface's own layout.
  const size_t Misalign = reinterpret_cast<uintptr_t>(Bytes) % sizeof(void *);
  for (size_t At = Misalign == 0 ? 0 : sizeof(void *) - Misalign; At + sizeof(void *) <= Size; At += sizeof(void *)) {
    std::memcpy(Bytes + At, &Target, sizeof(void *));
  }
}

void InterfacePoison::Restore(void *Interface) {
  auto It = Saved_.find(Interface);
  if (It == Saved_.end()) return;
  std::memcpy(Interface, It->second.Bytes.data(), It->second.Bytes.size());
  Saved_.erase(It);
}

}  // namespace sim
