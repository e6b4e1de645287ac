// PlatformStateRequiresConnect: the connect check over the platform state instances.
#include "connect_policy/platform_state_check.h"

#include "lib/platform_state_search.h"

namespace {
// Kinds asked by the connect check, in the order they are matched against each instance.
enum ConnectKind : UINTN { kKindA, kKindC, kKindD, kKindB, kKindCount };
const EFI_GUID *const kConnectKinds[kKindCount] = {&gPlatformStateKindAGuid, &gPlatformStateKindCGuid,
                                                   &gPlatformStateKindDGuid, &gPlatformStateKindBGuid};

constexpr UINT64 kBit0 = 0x1;
constexpr UINT64 kBits0And1 = 0x3;

bool Bit0Set(PLATFORM_STATE_PROTOCOL *Instance) { return (ReadPlatformState(Instance, 0) & kBit0) != 0; }
}  // namespace

BOOLEAN PlatformStateRequiresConnect() {
  PLATFORM_STATE_PROTOCOL *Found[kKindCount];
  if (EFI_ERROR(FindPlatformStateInstances(kConnectKinds, Found, kKindCount, FALSE))) return TRUE;
  if (Found[kKindA] == nullptr) return TRUE;
  if (Found[kKindC] != nullptr && Bit0Set(Found[kKindC])) return TRUE;
  if (Bit0Set(Found[kKindA])) return TRUE;
  if (Found[kKindD] != nullptr) {
    for (UINT32 Index = 0; Index < 2; ++Index) {
      if ((ReadPlatformState(Found[kKindD], Index) & kBits0And1) == kBits0And1) return TRUE;
    }
  }
  if (Found[kKindB] != nullptr && Bit0Set(Found[kKindB])) return TRUE;
  return FALSE;
}
