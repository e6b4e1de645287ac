// The platform state instances and PlatformStateRequiresConnect.
#include "connect_policy/platform_state_check.h"

#include "lib/firmware_helpers.h"
#include "uefi/system_table.h"

namespace {
// Kinds asked by the connect check, in the order they are matched against each instance.
enum ConnectKind : UINTN { kKindA, kKindC, kKindD, kKindB, kKindCount };
const EFI_GUID *const kConnectKinds[kKindCount] = {&gPlatformStateKindAGuid, &gPlatformStateKindCGuid,
                                                   &gPlatformStateKindDGuid, &gPlatformStateKindBGuid};

constexpr UINT64 kBit0 = 0x1;
constexpr UINT64 kBits0And1 = 0x3;

bool Bit0Set(PLATFORM_STATE_PROTOCOL *Instance) { return (ReadPlatformState(Instance, 0) & kBit0) != 0; }
}  // namespace

EFI_STATUS FindPlatformStateInstances(const EFI_GUID *const *Kinds, PLATFORM_STATE_PROTOCOL **Instances,
                                      UINTN KindCount) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  const EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gPlatformStateProtocolGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) return Status;
  for (UINTN I = 0; I < Count; ++I) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(Handles[I], &gPlatformStateProtocolGuid, &Interface, gImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL)) ||
        Interface == nullptr) {
      continue;
    }
    PLATFORM_STATE_PROTOCOL *Instance = static_cast<PLATFORM_STATE_PROTOCOL *>(Interface);
    for (UINTN K = 0; K < KindCount; ++K) {
      if (GuidEqual(Instance->StateKind, *Kinds[K])) {
        Instances[K] = Instance;
        break;
      }
    }
  }
  if (Handles != nullptr) gBS->FreePool(Handles);
  return EFI_SUCCESS;
}

UINT64 ReadPlatformState(PLATFORM_STATE_PROTOCOL *Instance, UINT32 Index) {
  UINT64 State = 0;
  Instance->GetState(Instance, Index, &State);
  return State;
}

BOOLEAN PlatformStateRequiresConnect() {
  PLATFORM_STATE_PROTOCOL *Found[kKindCount] = {};
  if (EFI_ERROR(FindPlatformStateInstances(kConnectKinds, Found, kKindCount))) return TRUE;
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
