// What becomes of a protocol interface when it is uninstalled: the firmware's bookkeeping lets
// it go, and a driver that kept the pointer and calls through it later uses memory that may
// hold anything. The simulator makes that use visible: every pointer-sized member of an
// uninstalled interface whose size is known is overwritten with the address of a trap that
// records the call (and answers EFI_UNSUPPORTED), the remaining bytes with 0xDE. Installing
// the same interface again gives it back its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

class InterfacePoison {
 public:
  InterfacePoison();
  ~InterfacePoison();
  InterfacePoison(const InterfacePoison &) = delete;
  InterfacePoison &operator=(const InterfacePoison &) = delete;

  // Overwrites Size bytes at Interface (a no-op for Size 0); Protocol names it in the report.
  void Poison(void *Interface, size_t Size, const std::string &Protocol);
  // Gives a poisoned interface its bytes back; a no-op for one that is not poisoned.
  void Restore(void *Interface);
  bool IsPoisoned(const void *Interface) const { return Saved_.count(Interface) != 0; }

  // Told when the driver called a member of a poisoned interface, with the protocol's name.
  std::function<void(const std::string &Protocol)> OnCall;

 private:
  static void Called(size_t Trap);
  struct Saved {
    std::vector<uint8_t> Bytes;
    size_t Trap;
  };
  std::map<const void *, Saved> Saved_;
  std::vector<std::string> TrapNames_;  // protocol poisoned with each trap, round robin
  size_t NextTrap_ = 0;
  template <size_t N>
  friend struct PoisonTrap;
};

}  // namespace sim
