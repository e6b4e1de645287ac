/*
 * Answers WMA requests with a preset status after storing their values and writing a trace record.
 * The installed interface carries a pointer back to its object, so requests have to come in
 * through the pointer that Interface() returns. Result is read at the time of the request, so
 * setting it after installation, as the second InstallWmaSupport does, still takes effect.
 */
#include "sim/siblings/wma_support_fake.h"

#include <cstdio>

#include "sim/firmware/platform.h"

namespace sim {
namespace {

std::string Hex32(UINT32 V) {
  char Buf[16];
  std::snprintf(Buf, sizeof(Buf), "0x%X", V);
  return Buf;
}


}  // namespace

WmaSupportFake::WmaSupportFake(Platform &P) : Iface_{{RequestThunk}, this}, P_(P) {}

EFI_STATUS EFIAPI WmaSupportFake::RequestThunk(WMA_SUPPORT_PROTOCOL *This, UINT32 Mode, WMA_REQUEST_DATA *Request) {
  // Protocol is the first member of Iface, so both have the same address and the cast finds Owner.
  WmaSupportFake &Self = *reinterpret_cast<Iface *>(This)->Owner;
  // A null request gets this status whatever Result holds, and adds nothing to Requests.
  if (Request == nullptr) {
    Self.P_.Record("sibling", "WmaRequest(mode " + std::to_string(Mode) + ", NULL) = EFI_INVALID_PARAMETER",
                   {{"op", "wma_request"}, {"mode", Mode}, {"status", EFI_INVALID_PARAMETER}});
    return EFI_INVALID_PARAMETER;
  }
  Self.Requests.push_back({Mode, Request->Value, Request->Extra});
  Self.P_.Record("sibling",
                 "WmaRequest(mode " + std::to_string(Mode) + ", value " + Hex32(Request->Value) + ", extra " +
                     Hex32(Request->Extra) + ") = " + StatusName(Self.Result),
                 {{"op", "wma_request"}, {"mode", Mode}, {"value", Request->Value}, {"extra", Request->Extra},
                  {"status", Self.Result}});
  return Self.Result;
}

WmaSupportFake &InstallWmaSupport(Platform &P) {
  WmaSupportFake &Fake = P.Make<WmaSupportFake>(P);
  P.InstallProtocol(gWmaSupportProtocolGuid, Fake.Interface(), "WMA support driver", sizeof(WMA_SUPPORT_PROTOCOL));
  return Fake;
}

WmaSupportFake &InstallWmaSupport(Platform &P, const WmaSupportSettings &Settings) {
  WmaSupportFake &Fake = InstallWmaSupport(P);
  Fake.Result = Settings.Result;
  return Fake;
}

}  // namespace sim
