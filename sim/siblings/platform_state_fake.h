// Stand-ins for PLATFORM_STATE_PROTOCOL instances: each has a kind GUID, a state value per
// index and the statuses its GetState and Refresh answer with; every call is recorded. An
// index without a value is left unwritten (GetState then answers EFI_INVALID_PARAMETER).
// Scenario: {"guid": "gPlatformStateProtocolGuid", "config": {"kind": "A", "states": [1],
// "status": "EFI_SUCCESS", "refresh_status": "EFI_SUCCESS", "label": "..."}}; the kind is A,
// B, C, D or any GUID name or text; a null state leaves that index unwritten.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform_state.h"

namespace sim {

class Platform;

class PlatformStateFake {
 public:
  PlatformStateFake(Platform &P, const EFI_GUID &Kind, std::vector<std::optional<UINT64>> States, std::string Label);
  PLATFORM_STATE_PROTOCOL *Interface() { return &Iface_.Protocol; }
  const std::string &Label() const { return Label_; }

  std::vector<std::optional<UINT64>> States;
  EFI_STATUS GetStateResult = EFI_SUCCESS;  // for indexes that have a value
  EFI_STATUS RefreshResult = EFI_SUCCESS;
  std::vector<UINT32> GetStateCalls;  // indexes asked, in order
  size_t RefreshCalls = 0;

 private:
  static EFI_STATUS EFIAPI GetStateThunk(PLATFORM_STATE_PROTOCOL *This, UINT32 Index, VOID *State);
  static EFI_STATUS EFIAPI RefreshThunk(PLATFORM_STATE_PROTOCOL *This);
  struct Iface {
    PLATFORM_STATE_PROTOCOL Protocol;
    PlatformStateFake *Owner;
  } Iface_{};
  Platform &P_;
  std::string Label_;
};

// The kind GUID for "A", "B", "C" or "D".
std::optional<EFI_GUID> PlatformStateKind(const std::string &Letter);
// Makes an instance kept by the platform and installs it on a new handle. The label defaults
// to "platform state kind X" for the four known kinds.
PlatformStateFake &InstallPlatformState(Platform &P, const EFI_GUID &Kind, std::vector<std::optional<UINT64>> States,
                                        const std::string &Label = "");

// What a scenario sets of an instance.
struct PlatformStateSettings {
  EFI_GUID Kind{};
  std::vector<std::optional<UINT64>> States;  // nullopt leaves an index unwritten
  std::string Label;
  EFI_STATUS GetStateResult = EFI_SUCCESS;
  EFI_STATUS RefreshResult = EFI_SUCCESS;
};
PlatformStateFake &InstallPlatformState(Platform &P, const PlatformStateSettings &Settings);

}  // namespace sim
