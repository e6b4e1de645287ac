#include "thunderbolt/tbt_sync.h"

#include "core/platform_variables.h"
#include "lib/firmware_helpers.h"
#include "post_message.h"
#include "thunderbolt/tbt_configure.h"
#include "thunderbolt/tbt_variables.h"

namespace {

// The arguments of the restart notice (a PI status code type and value, then the sibling's own
// two numbers).
constexpr UINT32 kRestartCodeType = 0x90000002;   // error code, unrecovered
constexpr UINT32 kRestartCodeValue = 0x01808700;  // peripheral class 0x01, subclass 0x80, operation 0x8700
constexpr UINT32 kRestartArg3 = 2;
constexpr UINT32 kRestartArg4 = 0x4C;

// Writable, because the sibling's interface takes a CHAR16 *; nothing in this driver changes it.
constinit CHAR16 mRestartMessage[] = u"Configuration changed - Restart the system.";

struct SETUP_LEVEL_FIELDS {
  UINT16 Flag17;
  UINT8 Flag1274;
  UINT16 Flag1282;
  UINT8 Flag1290;
  UINT8 Flag1403;
};
// Indexed by the level reported back, 0 to 2.
constexpr SETUP_LEVEL_FIELDS kSetupLevelFields[] = {
    {0x0000, 1, 0x0101, 0, 0},
    {0x0001, 0, 0x0000, 1, 0},
    {0x0001, 0, 0x0000, 1, 1},
};

// EFI_NOT_FOUND when the POST message service is missing or has no Report member.
EFI_STATUS ShowRestartNotice() {
  POST_MESSAGE_PROTOCOL *PostMessage = LocateSibling(&gPostMessageProtocolGuid, &POST_MESSAGE_PROTOCOL::Report);
  if (PostMessage == nullptr) return EFI_NOT_FOUND;
  PostMessage->Report(kRestartCodeType, kRestartCodeValue, kRestartArg3, kRestartArg4, nullptr, nullptr, mRestartMessage,
                      nullptr);
  return EFI_SUCCESS;
}

// Mirrors Level into the Setup fields the platform's forms read: byte 1311 always, and the
// five level-dependent fields when Level is 0, 1 or 2.
VOID TbtMirrorLevelIntoSetup(UINT8 *Setup, UINT8 Level) {
  Setup[SETUP_TBT_SECURITY_LEVEL_OFFSET] = Level;
  if (Level >= sizeof(kSetupLevelFields) / sizeof(kSetupLevelFields[0])) return;
  const SETUP_LEVEL_FIELDS &Fields = kSetupLevelFields[Level];
  WriteUnaligned16(Setup + SETUP_TBT_LEVEL_FLAG_17_OFFSET, Fields.Flag17);
  Setup[SETUP_TBT_LEVEL_FLAG_1274_OFFSET] = Fields.Flag1274;
  WriteUnaligned16(Setup + SETUP_TBT_LEVEL_FLAG_1282_OFFSET, Fields.Flag1282);
  Setup[SETUP_TBT_LEVEL_FLAG_1290_OFFSET] = Fields.Flag1290;
  Setup[SETUP_TBT_LEVEL_FLAG_1403_OFFSET] = Fields.Flag1403;
}

// The variable copies of one sync, in pool rather than on the stack: a hook runs on the boot
// manager's stack.
struct TBT_SYNC_BUFFERS {
  UINT8 Setup[SETUP_SIZE];
  UINT8 MorvatConfig[MORVAT_CONFIG_SIZE];
};

// The desired level, byte 68 of MorvatConfig.
EFI_STATUS ReadDesiredLevel(UINT8 *MorvatConfig, UINT8 *Level) {
  UINTN Size = MORVAT_CONFIG_SIZE;
  const EFI_STATUS Status = gRT->GetVariable(kMorvatConfigName, &gPlatformVariableGuid, nullptr, &Size, MorvatConfig);
  if (EFI_ERROR(Status)) return Status;
  // A record that ends before the level must never choose it (a zeroed buffer would read as
  // level 0, the lowest): it counts as unreadable, and the request stays raised.
  if (Size <= MORVAT_CONFIG_TBT_SECURITY_LEVEL_OFFSET) return EFI_NOT_FOUND;
  *Level = MorvatConfig[MORVAT_CONFIG_TBT_SECURITY_LEVEL_OFFSET];
  return EFI_SUCCESS;
}

// Whether MorvatSecurityConfig asks for the sync at all (TbtLevelSyncEnable); *Status is the
// read's. Its buffer, too, lives only here.
bool LevelSyncEnabled(EFI_STATUS *Status) {
  MORVAT_SECURITY_CONFIG SecurityConfig;
  UINT32 SecurityAttributes = 0;
  *Status = ReadSecurityConfig(&SecurityConfig, &SecurityAttributes);
  return !EFI_ERROR(*Status) && SecurityConfig.TbtLevelSyncEnable != 0;
}

// The sync once MorvatSecurityConfig asked for it: reads Setup, MorvatConfig and the request,
// configures the controllers, writes Setup back and clears the request. The buffers are zeroed and
// the caller's: bytes beyond a shorter stored Setup read as 0.
EFI_STATUS SyncWithBuffers(TBT_SYNC_BUFFERS *Buffers) {
  UINT8 *Setup = Buffers->Setup;
  UINT32 SetupAttributes = 0;
  UINTN Size = SETUP_SIZE;
  EFI_STATUS Status = gRT->GetVariable(kSetupName, &gSetupVariableGuid, &SetupAttributes, &Size, Setup);
  if (EFI_ERROR(Status)) return Status;

  UINT8 Level = 0;
  Status = ReadDesiredLevel(Buffers->MorvatConfig, &Level);
  if (EFI_ERROR(Status)) return Status;

  UINT8 Request = 0;
  Size = sizeof(Request);
  Status = gRT->GetVariable(kTbtEnumerationModeSyncName, &gPlatformVariableGuid, nullptr, &Size, &Request);
  if (EFI_ERROR(Status)) return Status;
  BOOLEAN Changed = FALSE;
  if (Request != TBT_SYNC_REQUESTED) return Status;

  Status = TbtConfigureControllers(&Level, &Changed);
  if (EFI_ERROR(Status)) return Status;
  if (Changed) {
    Status = ShowRestartNotice();
    if (EFI_ERROR(Status)) return Status;
  }

  // Setup first, the request cleared last: power lost between the two writes leaves the
  // request raised, and the next boot syncs again and stores the same Setup. Cleared first, a
  // power loss before Setup is stored would lose the level for good. A Setup that cannot be
  // written leaves the request raised too.
  TbtMirrorLevelIntoSetup(Setup, Level);
  Status = gRT->SetVariable(kSetupName, &gSetupVariableGuid, SetupAttributes, SETUP_SIZE, Setup);
  if (EFI_ERROR(Status)) return Status;
  const UINT8 Cleared = TBT_SYNC_CLEARED;
  return gRT->SetVariable(kTbtEnumerationModeSyncName, &gPlatformVariableGuid, VARIABLE_ATTRIBUTES_NV_BS, sizeof(Cleared),
                          &Cleared);
}

}  // namespace

EFI_STATUS EFIAPI TbtSyncSecurityLevel(UINT32, UINT32, VOID *, UINT32) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (!LevelSyncEnabled(&Status)) return Status;

  // Without the buffers nothing is read or written, and the request stays raised for the next
  // boot.
  auto *Buffers = static_cast<TBT_SYNC_BUFFERS *>(AllocateZeroPool(sizeof(TBT_SYNC_BUFFERS)));
  if (Buffers == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = SyncWithBuffers(Buffers);
  FreePool(Buffers);
  return Status;
}
