/*
 * Answers embedded controller register reads from a table that a scenario fills in. The factory
 * builds a fake, copies the configured registers into it and installs its interface. ReadRegister
 * checks a marker stored behind the protocol table, follows the owner pointer next to it to the
 * fake, then logs and records the read.
 */
#include "sim/siblings/ec_access_fake.h"

#include <cstdio>
#include <memory>

#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_fields.h"

namespace sim {
namespace {

constexpr uint64_t kMagic = 0x4543414343455353ULL;  // "ECACCESS"

// Pads to two digits: 5 becomes "0x05".
std::string Hex2(unsigned V) {
  char Buf[8];
  std::snprintf(Buf, sizeof(Buf), "0x%02X", V);
  return Buf;
}

// Scenario config: {"registers": {"0x46": "0x10", ...}}.
std::map<uint64_t, uint64_t> ParseConfig(const nlohmann::json &Config) {
  if (Config.is_null()) return {};
  FieldOnlyKeys(Config, "", {"registers", "comment"});
  if (!Config.contains("registers")) return {};
  // The two 0xFF bounds match the 256-entry register file and its byte-wide values, on which the
  // factory's indexing and cast depend.
  return FieldNumberMap(Config.at("registers"), "registers", 0xFF, 0xFF);
}

const bool kRegistered = [] {
  RegisterProtocolFactory(
      gEcAccessProtocolGuid,
      [](Platform &P, const nlohmann::json &Config) {
        EcAccessFake &Ec = P.Keep(std::make_unique<EcAccessFake>());
        for (const auto &[Register, Value] : ParseConfig(Config)) Ec.Registers[Register] = static_cast<uint8_t>(Value);
        Ec.Install(P);
      },
      [](const nlohmann::json &Config, const std::string &) { ParseConfig(Config); });
  return true;
}();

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

}  // namespace sim
