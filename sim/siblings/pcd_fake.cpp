#include "sim/siblings/pcd_fake.h"

#include "sim/firmware/platform.h"

namespace sim {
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

PcdFake &InstallPcd(Platform &P, const PcdSettings &Settings) {
  PcdFake &Fake = InstallPcd(P);
  Fake.Bools = Settings.Bools;
  return Fake;
}

}  // namespace sim
