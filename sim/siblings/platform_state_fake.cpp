#include "sim/siblings/platform_state_fake.h"

#include <cstdio>
#include <cstring>

#include "sim/trace/guid_names.h"
#include "sim/firmware/platform.h"

namespace sim {
namespace {

struct KnownKind {
  const char *Letter;
  EFI_GUID Guid;
};
const KnownKind kKinds[] = {{"A", gPlatformStateKindAGuid},
                            {"B", gPlatformStateKindBGuid},
                            {"C", gPlatformStateKindCGuid},
                            {"D", gPlatformStateKindDGuid}};

// Gives the text used in traces and default labels: a GUID from the table becomes "kind A" and so
// on, and another one falls back to GuidName.
std::string KindName(const EFI_GUID &Kind) {
  for (const KnownKind &K : kKinds) {
    if (K.Guid == Kind) return std::string("kind ") + K.Letter;
  }
  return "kind " + GuidName(Kind);
}

// Prints without padding, so 26 becomes "0x1A". The longest result, 18 characters and the
// terminator, fits the buffer.
std::string Hex(UINT64 V) {
  char Buf[24];
  std::snprintf(Buf, sizeof(Buf), "0x%llX", static_cast<unsigned long long>(V));
  return Buf;
}

}  // namespace

std::optional<EFI_GUID> PlatformStateKind(const std::string &Letter) {
  for (const KnownKind &K : kKinds) {
    if (Letter == K.Letter) return K.Guid;
  }
  return std::nullopt;
}

// The States parameter hides the member of the same name, so the initializer moves from the
// parameter into the member.
PlatformStateFake::PlatformStateFake(Platform &P, const EFI_GUID &Kind, std::vector<std::optional<UINT64>> States,
                                     std::string Label)
    : States(std::move(States)), P_(P), Label_(std::move(Label)) {
  Iface_.Protocol.StateKind = Kind;
  Iface_.Protocol.GetState = GetStateThunk;
  Iface_.Protocol.Refresh = RefreshThunk;
  Iface_.Owner = this;
}

EFI_STATUS EFIAPI PlatformStateFake::GetStateThunk(PLATFORM_STATE_PROTOCOL *This, UINT32 Index, VOID *State) {
  // Protocol is the first member of Iface, so the interface pointer can be turned back into the
  // wrapper to reach Owner. This holds only for a pointer obtained from Interface().
  PlatformStateFake &Self = *reinterpret_cast<Iface *>(This)->Owner;
  // Noted before the arguments are looked at, so refused calls count too.
  Self.GetStateCalls.push_back(Index);
  // This answer stands for a null State, an index past the end or an empty entry; GetStateResult
  // does not apply to them.
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  std::string Result = "left unwritten";
  if (State != nullptr && Index < Self.States.size() && Self.States[Index]) {
    const UINT64 Value = *Self.States[Index];
    // Writes all 8 bytes even when the configured status is an error. With States {1} and
    // GetStateResult EFI_DEVICE_ERROR, index 0 stores 1 and returns EFI_DEVICE_ERROR, while index
    // 1 stores nothing and returns EFI_INVALID_PARAMETER.
    std::memcpy(State, &Value, sizeof(Value));
    Status = Self.GetStateResult;
    Result = Hex(Value);
  }
  Self.P_.Record("sibling",
                 Self.Label_ + " GetState(" + std::to_string(Index) + ") = " + StatusName(Status) + ", state " + Result,
                 {{"op", "get_state"}, {"kind", KindName(This->StateKind)}, {"label", Self.Label_}, {"index", Index},
                  {"state", Result}, {"status", Status}});
  return Status;
}

EFI_STATUS EFIAPI PlatformStateFake::RefreshThunk(PLATFORM_STATE_PROTOCOL *This) {
  PlatformStateFake &Self = *reinterpret_cast<Iface *>(This)->Owner;
  ++Self.RefreshCalls;
  Self.P_.Record("sibling", Self.Label_ + " Refresh() = " + StatusName(Self.RefreshResult),
                 {{"op", "refresh"}, {"kind", KindName(This->StateKind)}, {"label", Self.Label_}, {"status", Self.RefreshResult}});
  return Self.RefreshResult;
}

PlatformStateFake &InstallPlatformState(Platform &P, const EFI_GUID &Kind, std::vector<std::optional<UINT64>> States,
                                        const std::string &Label) {
  // The resolved name serves both as the label in call traces and as the name of the installed
  // protocol, so the two can be matched in a report.
  const std::string Name = Label.empty() ? "platform state " + KindName(Kind) : Label;
  PlatformStateFake &Fake = P.Make<PlatformStateFake>(P, Kind, std::move(States), Name);
  P.InstallProtocol(gPlatformStateProtocolGuid, Fake.Interface(), Name);
  return Fake;
}

PlatformStateFake &InstallPlatformState(Platform &P, const PlatformStateSettings &Settings) {
  PlatformStateFake &Fake = InstallPlatformState(P, Settings.Kind, Settings.States, Settings.Label);
  Fake.GetStateResult = Settings.GetStateResult;
  Fake.RefreshResult = Settings.RefreshResult;
  return Fake;
}

}  // namespace sim
