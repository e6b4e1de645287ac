// A stand-in for the sibling driver behind WMA_SUPPORT_PROTOCOL: it records every request and
// answers with a set status. Scenario: {"guid": "gWmaSupportProtocolGuid", "config":
// {"status": "EFI_DEVICE_ERROR"}}.
#pragma once

#include <vector>

#include "wma_support.h"

namespace sim {

class Platform;

class WmaSupportFake {
 public:
  struct Request {
    UINT32 Mode, Value, Extra;
    bool operator==(const Request &) const = default;
  };
  explicit WmaSupportFake(Platform &P);
  WMA_SUPPORT_PROTOCOL *Interface() { return &Iface_.Protocol; }

  std::vector<Request> Requests;
  EFI_STATUS Result = EFI_SUCCESS;

 private:
  static EFI_STATUS EFIAPI RequestThunk(WMA_SUPPORT_PROTOCOL *This, UINT32 Mode, WMA_REQUEST_DATA *Request);
  struct Iface {
    WMA_SUPPORT_PROTOCOL Protocol;
    WmaSupportFake *Owner;
  } Iface_;
  Platform &P_;
};

// Makes a fake kept by the platform and installs it on a new handle.
WmaSupportFake &InstallWmaSupport(Platform &P);
// What a scenario sets: the status a request returns.
struct WmaSupportSettings {
  EFI_STATUS Result = EFI_SUCCESS;
};
WmaSupportFake &InstallWmaSupport(Platform &P, const WmaSupportSettings &Settings);

}  // namespace sim
