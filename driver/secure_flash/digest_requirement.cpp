// Whether the platform state calls for the digest comparison: the instance of kind A decides
// when it reports bit 0, else the instance of kind B; both must exist, and MorvatSecurityConfig
// may still waive the comparison.
#include "core/platform_variables.h"
#include "lib/firmware_helpers.h"
#include "secure_flash/capsule_authentication.h"
#include "platform_state.h"

PLATFORM_STATE_PROTOCOL *mStateSourceA;
PLATFORM_STATE_PROTOCOL *mStateSourceB;

namespace {
constexpr UINT64 kDigestCheckBit = 0x1;

// Keeps the last instance of kinds A and B in handle-buffer order.
VOID FindStateSources() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gPlatformStateProtocolGuid, nullptr, &Count, &Handles))) return;
  for (UINTN Index = 0; Index < Count; ++Index) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(Handles[Index], &gPlatformStateProtocolGuid, &Interface, gImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL)) ||
        Interface == nullptr) {
      continue;
    }
    PLATFORM_STATE_PROTOCOL *Instance = static_cast<PLATFORM_STATE_PROTOCOL *>(Interface);
    if (GuidEqual(Instance->StateKind, gPlatformStateKindAGuid)) {
      mStateSourceA = Instance;
    } else if (GuidEqual(Instance->StateKind, gPlatformStateKindBGuid)) {
      mStateSourceB = Instance;
    }
  }
  FreePool(Handles);
}

// Refresh, then bit 0 of state 0. A failed Refresh counts as no indication.
bool ReportsDigestCheck(PLATFORM_STATE_PROTOCOL *Source) {
  const EFI_STATUS Status = Source->Refresh(Source);
  UINT64 State = 0;
  Source->GetState(Source, 0, &State);
  return !EFI_ERROR(Status) && (State & kDigestCheckBit) != 0;
}
}  // namespace

BOOLEAN IsDigestCheckRequired() {
  FindStateSources();
  if (mStateSourceA == nullptr || mStateSourceB == nullptr) return FALSE;
  if (!ReportsDigestCheck(mStateSourceA) && !ReportsDigestCheck(mStateSourceB)) return FALSE;
  MORVAT_SECURITY_CONFIG Config;
  if (EFI_ERROR(ReadSecurityConfig(&Config, nullptr))) return FALSE;
  return Config.DigestCheckWaived == 0 ? TRUE : FALSE;
}
