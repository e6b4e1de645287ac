/*
 * Installs a message service that keeps a copy of each reported call, traces its arguments and
 * answers a configurable status. The platform owns the fake, while the installed interface carries
 * a pointer back to it. A call therefore goes from the thunk through the current platform's handle
 * database to the fake, whose message list and Result it uses.
 */
#include "sim/post_message_fake.h"

#include <cstdio>
#include <memory>

#include "sim/guid_names.h"
#include "sim/platform.h"
#include "sim/scenario.h"
#include "sim/scenario_fields.h"

namespace sim {
namespace {

[[maybe_unused]] const bool kRegistered = [] {
  RegisterProtocolFactory(
      gPostMessageProtocolGuid,
      [](Platform &P, const nlohmann::json &Config) {
        PostMessageFake &Fake = InstallPostMessage(P);
        // Setting this after installation is enough, since the thunk reads Result anew at each
        // call.
        if (Config.contains("status")) Fake.Result = FieldStatus(Config.at("status"), "status");
      },
      [](const nlohmann::json &Config) {
        FieldOnlyKeys(Config, "", {"status", "comment"});
        if (Config.contains("status")) FieldStatus(Config.at("status"), "status");
      });
  return true;
}();

std::string Hex32(UINT32 V) {
  char Buf[16];
  std::snprintf(Buf, sizeof(Buf), "0x%08X", V);
  return Buf;
}

// Tells a null handle from one that the handle database does not know, so the trace shows which of
// the two the driver passed.
std::string HandleLabel(Platform &P, EFI_HANDLE Handle) {
  if (Handle == nullptr) return "NULL";
  const SimHandle *H = P.Handles().Find(Handle);
  return H != nullptr ? H->Label : "an unknown handle";
}

}  // namespace

// Owner has to be set before the interface is installed, because the thunk dereferences it without
// a check.
PostMessageFake::PostMessageFake(Platform &P) : P_(P) {
  Iface_.Protocol.Report = ReportThunk;
  Iface_.Owner = this;
}

// The member takes no interface pointer: the fake is found as the installed protocol.
EFI_STATUS EFIAPI PostMessageFake::ReportThunk(UINT32 CodeType, UINT32 CodeValue, UINT32 Arg3, UINT32 Arg4,
                                               EFI_HANDLE CallerHandle, const CHAR8 *Code, CHAR16 *Text, VOID *Reserved) {
  Platform &P = Platform::Current();
  VOID *Interface = nullptr;
  P.Handles().LocateProtocol(gPostMessageProtocolGuid, nullptr, &Interface);
  // The cast holds only while the interface found under this GUID is the one a PostMessageFake
  // handed out; another implementation installed there would be misread.
  PostMessageFake &Self = *reinterpret_cast<Iface *>(Interface)->Owner;
  // Null strings are stored as empty ones. The trace still prints NULL for a null code, as it
  // tests the pointer, but shows a null text as "".
  Message M{CodeType, CodeValue, Arg3, Arg4, CallerHandle, Code ? Code : "", Text ? Text : u"", Reserved};
  // The service owns the text for the call and may write it, as a real one may: a text in the
  // driver's constant data faults here.
  if (Text != nullptr) {
    // volatile keeps the compiler from dropping a store of the value just read; the text itself
    // stays unchanged.
    volatile CHAR16 *Writable = Text;
    Writable[0] = Writable[0];
  }
  Self.Messages.push_back(M);
  P.Record("sibling",
           "POST message (" + Hex32(CodeType) + ", " + Hex32(CodeValue) + ", " + std::to_string(Arg3) + ", " +
               std::to_string(Arg4) + ", " + HandleLabel(P, CallerHandle) + ", " + (Code ? "\"" + M.Code + "\"" : "NULL") +
               ", \"" + Utf16ToString(M.Text) + "\", " + (Reserved ? "non-NULL" : "NULL") + ") = " + StatusName(Self.Result),
           {{"op", "post_message"}, {"code_type", CodeType}, {"code_value", CodeValue}, {"arg3", Arg3}, {"arg4", Arg4},
            {"caller_handle", CallerHandle != nullptr}, {"code", Code ? nlohmann::json(M.Code) : nlohmann::json()},
            {"text", Utf16ToString(M.Text)}, {"reserved", Reserved != nullptr}, {"status", Self.Result}});
  return Self.Result;
}

PostMessageFake &InstallPostMessage(Platform &P) {
  PostMessageFake &Fake = P.Keep(std::make_unique<PostMessageFake>(P));
  P.InstallProtocol(gPostMessageProtocolGuid, Fake.Interface(), "POST message service");
  return Fake;
}

}  // namespace sim
