// The platform state instance search shared by the connect check and the capsule check.
#include "lib/platform_state_search.h"

#include "lib/firmware_helpers.h"

namespace {
// Whether the instance offers the members its caller is about to call.
bool OffersMembers(const PLATFORM_STATE_PROTOCOL *Instance, BOOLEAN NeedsRefresh) {
  return NeedsRefresh ? SiblingMembersPresent(Instance, &PLATFORM_STATE_PROTOCOL::GetState,
                                              &PLATFORM_STATE_PROTOCOL::Refresh)
                      : SiblingMembersPresent(Instance, &PLATFORM_STATE_PROTOCOL::GetState);
}
}  // namespace

EFI_STATUS FindPlatformStateInstances(const EFI_GUID *const *Kinds, PLATFORM_STATE_PROTOCOL **Instances,
                                      UINTN KindCount, BOOLEAN NeedsRefresh, BOOLEAN *Unaskable) {
  for (UINTN K = 0; K < KindCount; ++K) Instances[K] = nullptr;
  BOOLEAN Skipped = FALSE;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  const EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gPlatformStateProtocolGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) return Status;
  for (UINTN I = 0; I < Count; ++I) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(Handles[I], &gPlatformStateProtocolGuid, &Interface, gImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL))) {
      continue;
    }
    PLATFORM_STATE_PROTOCOL *Instance = static_cast<PLATFORM_STATE_PROTOCOL *>(Interface);
    if (Instance == nullptr) {
      Skipped = TRUE;  // its kind cannot be read: it may be any
      continue;
    }
    for (UINTN K = 0; K < KindCount; ++K) {
      if (!GuidEqual(Instance->StateKind, *Kinds[K])) continue;
      if (OffersMembers(Instance, NeedsRefresh)) {
        Instances[K] = Instance;
      } else {
        Skipped = TRUE;
      }
      break;
    }
  }
  if (Handles != nullptr) gBS->FreePool(Handles);
  if (Unaskable != nullptr) *Unaskable = Skipped;
  return EFI_SUCCESS;
}

UINT64 ReadPlatformState(PLATFORM_STATE_PROTOCOL *Instance, UINT32 Index) {
  UINT64 State = 0;
  // Instance is dereferenced unchecked, so a caller must first test the search result, which is
  // NULL for a kind not found.
  Instance->GetState(Instance, Index, &State);
  return State;
}
