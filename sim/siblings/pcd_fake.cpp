/*
 * Answers GetBool from a token map that a scenario fills, and traces each query. CheckConfig
 * checks the "bool" object and reports a bad entry by its path, while the factory installs the
 * fake and then fills Bools. At call time the thunk has no object to start from, so it goes
 * through the current platform's handle database to the installed interface and from there to its
 * owner.
 */
#include "sim/siblings/pcd_fake.h"

#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_values.h"

namespace sim {
namespace {

void CheckConfig(const nlohmann::json &Config, const std::string &Path) {
  ScenarioOnlyKeys(Config, Path, {"bool"});
  if (!Config.contains("bool")) return;
  const nlohmann::json &Bools = Config.at("bool");
  if (!Bools.is_object()) throw ScenarioError(Path + ".bool: expected an object of token numbers and true or false");
  for (const auto &[Token, Value] : Bools.items()) {
    // JSON object keys are strings, so the token number is parsed from text.
    ScenarioNumber(Token, Path + ".bool." + Token);
    ScenarioBool(Value, Path + ".bool." + Token);
  }
}

[[maybe_unused]] const bool kRegistered = [] {
  RegisterProtocolFactory(
      gPcdProtocolGuid,
      [](Platform &P, const nlohmann::json &Config) {
        PcdFake &Fake = InstallPcd(P);
        if (Config.contains("bool")) {
          for (const auto &[Token, Value] : Config.at("bool").items()) Fake.Bools[ScenarioNumber(Token, Token)] = Value.get<bool>();
        }
      },
      CheckConfig);
  return true;
}();

}  // namespace

PcdFake::PcdFake(Platform &) {
  Iface_.Protocol.GetBool = GetBoolThunk;
  Iface_.Owner = this;
}

// GetBool takes no interface pointer: the fake is found as the installed PCD protocol.
BOOLEAN EFIAPI PcdFake::GetBoolThunk(UINTN TokenNumber) {
  Platform &P = Platform::Current();
  VOID *Interface = nullptr;
  P.Handles().LocateProtocol(gPcdProtocolGuid, nullptr, &Interface);
  // Protocol is the first member of Iface, so the interface address is also the address of the
  // wrapper holding Owner.
  PcdFake *Self = static_cast<Iface *>(Interface)->Owner;
  Self->GetBoolCalls.push_back(TokenNumber);
  auto It = Self->Bools.find(TokenNumber);
  // Using find keeps a query for an unset token from adding an entry to Bools.
  const bool Value = It != Self->Bools.end() && It->second;
  P.Record("sibling", "PCD GetBool(" + std::to_string(TokenNumber) + ") = " + (Value ? "TRUE" : "FALSE"),
           {{"op", "pcd_get_bool"}, {"token", TokenNumber}, {"value", Value}});
  return Value ? TRUE : FALSE;
}

PcdFake &InstallPcd(Platform &P) {
  PcdFake &Fake = P.Make<PcdFake>(P);
  P.InstallProtocol(gPcdProtocolGuid, Fake.Interface(), "PCD database", sizeof(PCD_PROTOCOL));
  return Fake;
}

}  // namespace sim
