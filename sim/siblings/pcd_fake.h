// A stand-in for the PI dynamic PCD protocol: BOOLEAN tokens with set values (FALSE when not
// set), every GetBool recorded. Scenario: {"guid": "gPcdProtocolGuid", "config": {"bool":
// {"270": true}}}.
#pragma once

#include <map>
#include <vector>

#include "uefi/pcd_protocol.h"

namespace sim {

class Platform;

class PcdFake {
 public:
  explicit PcdFake(Platform &P);
  PCD_PROTOCOL *Interface() { return &Iface_.Protocol; }

  std::map<UINTN, bool> Bools;
  std::vector<UINTN> GetBoolCalls;

 private:
  static BOOLEAN EFIAPI GetBoolThunk(UINTN TokenNumber);
  struct Iface {
    PCD_PROTOCOL Protocol;
    PcdFake *Owner;
  } Iface_{};
};

// Makes a fake kept by the platform and installs it on a new handle.
PcdFake &InstallPcd(Platform &P);
// What a scenario sets: the BOOLEAN tokens' values (the others read FALSE).
struct PcdSettings {
  std::map<UINTN, bool> Bools;
};
PcdFake &InstallPcd(Platform &P, const PcdSettings &Settings);

}  // namespace sim
