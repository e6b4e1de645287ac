#include "sim/siblings/post_message_fake.h"

#include <cstdio>

#include "sim/trace/guid_names.h"
#include "sim/firmware/platform.h"

namespace sim {
namespace {


// Pads to eight digits, so 0x1A becomes "0x0000001A".
std::string Hex32(UINT32 V) {
  char Buf[16];
  std::snprintf(Buf, sizeof(Buf), "0x%08X", V);
  return Buf;
}

}  // namespace

PostMessageFake::PostMessageFake(Platform &) {
  Iface_.Protocol.Report = ReportThunk;
  Iface_.Owner = this;
}

// The member takes no interface pointer: the fake is found as the installed protocol.
EFI_STATUS EFIAPI PostMessageFake::ReportThunk(UINT32 CodeType, UINT32 CodeValue, UINT32 Arg3, UINT32 Arg4,
                                               EFI_HANDLE CallerHandle, const CHAR8 *Code, CHAR16 *Text, VOID *Reserved) {
  Platform &P = Platform::Current();
  VOID *Interface = nullptr;
  P.Handles().LocateProtocol(gPostMessageProtocolGuid, nullptr, &Interface);
  // Protocol is the first member of Iface, so the located interface pointer is also the wrapper's
  // address.
  PostMessageFake &Self = *static_cast<Iface *>(Interface)->Owner;
  // Both strings are copied, so the record outlives the caller's buffers; CallerHandle and
  // Reserved are kept as bare pointers. Null strings are stored as empty ones.
  Message M{CodeType, CodeValue, Arg3, Arg4, CallerHandle, Code ? Code : "", Text ? Text : u"", Reserved};
  // The service owns the text for the call and may write it, as a real one may: a text in the
  // driver's constant data faults here.
  if (Text != nullptr) {
    volatile CHAR16 *Writable = Text;
    // Volatile keeps the compiler from dropping this self-assignment. The text is unchanged, and
    // an empty string works too, since its terminator is what gets rewritten.
    Writable[0] = Writable[0];
  }
  Self.Messages.push_back(M);
  // The stored code is empty for both a null and an empty argument, so "code_null" tells them
  // apart.
  P.Record("sibling",
           "POST message (" + Hex32(CodeType) + ", " + Hex32(CodeValue) + ", " + std::to_string(Arg3) + ", " +
               std::to_string(Arg4) + ", " + P.HandleText(CallerHandle) + ", " + (Code ? "\"" + M.Code + "\"" : "NULL") + ", \"" +
               Utf16ToString(M.Text) + "\", " + (Reserved ? "non-NULL" : "NULL") + ") = " + StatusName(Self.Result),
           {{"op", "post_message"}, {"code_type", CodeType}, {"code_value", CodeValue}, {"code", M.Code}, {"code_null", Code == nullptr},
            {"text", Utf16ToString(M.Text)}, {"status", Self.Result}});
  return Self.Result;
}

PostMessageFake &InstallPostMessage(Platform &P) {
  PostMessageFake &Fake = P.Make<PostMessageFake>(P);
  P.InstallProtocol(gPostMessageProtocolGuid, Fake.Interface(), "POST message service", sizeof(POST_MESSAGE_PROTOCOL));
  return Fake;
}

PostMessageFake &InstallPostMessage(Platform &P, const PostMessageSettings &Settings) {
  PostMessageFake &Fake = InstallPostMessage(P);
  Fake.Result = Settings.Result;
  return Fake;
}

}  // namespace sim
