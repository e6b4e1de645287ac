// The roll-back rule: while RollbackPrevention is exactly 1, a 'W' capsule that is not newer
// than a running 'W' build is refused. Versions are two characters, '0'..'9' and 'A'..'Z'
// counting 0..35, the first worth a hundred times the second.
#include "capsule_image.h"
#include "core/platform_variables.h"
#include "secure_flash/build_identifier.h"
#include "secure_flash/capsule_authentication.h"
#include "secure_flash/capsule_location.h"

namespace {
constexpr UINT8 kRollbackRuleApplies = 1;
constexpr UINT8 kGuardedReleaseLetter = 'W';

// A version character's number, in 8-bit arithmetic as the version scheme defines it.
constexpr UINT8 VersionDigit(UINT8 Character) {
  return static_cast<UINT8>(Character < 'A' ? Character - 0x30 : Character - 0x37);
}
constexpr UINT16 VersionNumber(UINT8 High, UINT8 Low) {
  return static_cast<UINT16>(VersionDigit(High) * 100 + VersionDigit(Low));
}
static_assert(VersionNumber('5', 'A') == 510 && VersionNumber('9', '9') == 909 && VersionNumber('A', '0') == 1000);
}  // namespace

EFI_STATUS CheckRollback() {
  MORVAT_SECURITY_CONFIG Config;
  const EFI_STATUS Status = ReadSecurityConfig(&Config, nullptr);
  if (EFI_ERROR(Status)) return Status;
  if (Config.RollbackPrevention != kRollbackRuleApplies) return EFI_SUCCESS;
  // Without the record there is nothing to compare: fail closed.
  if (mCapsuleImageInfo == nullptr) return EFI_SECURITY_VIOLATION;

  const UINT16 ImageVersion = VersionNumber(mCapsuleImageInfo[offsetof(CAPSULE_IMAGE_INFO, VersionHigh)],
                                            mCapsuleImageInfo[offsetof(CAPSULE_IMAGE_INFO, VersionLow)]);
  const UINT16 RunningVersion =
      VersionNumber(static_cast<UINT8>(mFirmwareBuildId[FIRMWARE_BUILD_ID_VERSION_HIGH]),
                    static_cast<UINT8>(mFirmwareBuildId[FIRMWARE_BUILD_ID_VERSION_LOW]));
  if (RunningVersion < ImageVersion) return EFI_SUCCESS;
  if (mCapsuleImageInfo[offsetof(CAPSULE_IMAGE_INFO, ReleaseLetter)] != kGuardedReleaseLetter) return EFI_SUCCESS;
  if (mFirmwareBuildId[FIRMWARE_BUILD_ID_RELEASE_LETTER] == kGuardedReleaseLetter) return EFI_SECURITY_VIOLATION;
  return EFI_SUCCESS;
}
