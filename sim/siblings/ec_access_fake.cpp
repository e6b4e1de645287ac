#include "sim/siblings/ec_access_fake.h"

#include <cstdio>
#include <memory>

#include "sim/firmware/platform.h"

namespace sim {
namespace {

constexpr uint64_t kMagic = 0x4543414343455353ULL;  // "ECACCESS"

// Pads to two digits: 5 becomes "0x05".
std::string Hex2(unsigned V) {
  char Buf[8];
  std::snprintf(Buf, sizeof(Buf), "0x%02X", V);
  return Buf;
}


}  // namespace

EcAccessFake::EcAccessFake() {
  Iface_.Protocol.ReadRegister = ReadRegister;
  Iface_.Magic = kMagic;
  // Points into this very object, so the fake must stay at its address while installed.
  Iface_.Owner = this;
}

void EcAccessFake::Install(Platform &P) { P.InstallProtocol(gEcAccessProtocolGuid, Interface(), "embedded controller access", sizeof(EC_ACCESS_PROTOCOL)); }

UINT8 EFIAPI EcAccessFake::ReadRegister(EC_ACCESS_PROTOCOL *This, UINT8 Register) {
  Platform &P = Platform::Current();
  auto *I = reinterpret_cast<Iface *>(This);
  // The null test has to come first, since Magic is read through the same pointer.
  if (This == nullptr || I->Magic != kMagic) {
    P.Record("misuse", "EC_ACCESS_PROTOCOL.ReadRegister called with an interface pointer that is not the protocol's",
             {{"op", "misuse"}});
    // The function returns a bare byte and has no status to fail with. Such a call is not added to
    // ReadLog.
    return 0xFF;
  }
  EcAccessFake &Self = *I->Owner;
  const uint8_t Value = Self.Registers[Register];
  Self.ReadLog.push_back(Register);
  P.Record("ec", "EC register " + Hex2(Register) + " read = " + Hex2(Value), {{"op", "read"}, {"register", Register}, {"value", Value}});
  return Value;
}

EcAccessFake &InstallEcAccess(Platform &P, const EcAccessSettings &Settings) {
  EcAccessFake &Ec = P.Keep(std::make_unique<EcAccessFake>());
  for (const auto &[Register, Value] : Settings.Registers) Ec.Registers[Register] = Value;
  Ec.Install(P);
  return Ec;
}

}  // namespace sim
