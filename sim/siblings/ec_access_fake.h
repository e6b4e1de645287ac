// A stand-in for the sibling driver behind EC_ACCESS_PROTOCOL: a 256-byte register file and the
// registers read, in order. Each read is traced ("ec", op "read", register and value).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "ec_access.h"

namespace sim {

class Platform;

class EcAccessFake {
 public:
  EcAccessFake();
  EcAccessFake(const EcAccessFake &) = delete;
  EcAccessFake &operator=(const EcAccessFake &) = delete;

  EC_ACCESS_PROTOCOL *Interface() { return &Iface_.Protocol; }
  void Install(Platform &P);

  std::array<uint8_t, 256> Registers{};  // unset registers read 0
  std::vector<uint8_t> ReadLog;          // registers read, in order

 private:
  struct Iface {
    EC_ACCESS_PROTOCOL Protocol;
    uint64_t Magic;
    EcAccessFake *Owner;
  };
  static UINT8 EFIAPI ReadRegister(EC_ACCESS_PROTOCOL *This, UINT8 Register);

  Iface Iface_{};
};

// What a scenario sets: the registers' values (the others read 0).
struct EcAccessSettings {
  std::map<uint8_t, uint8_t> Registers;
};
// Makes a fake the platform keeps, and installs it.
EcAccessFake &InstallEcAccess(Platform &P, const EcAccessSettings &Settings);

}  // namespace sim
