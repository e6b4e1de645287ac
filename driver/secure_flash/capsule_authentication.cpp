// SecureFlashAuthenticate, hook 0x10015 phase 1: the whole decision on an update capsule.
//
// Nothing is done when CapsuleUpdateDataHDD exists or the boot is not a flash-update boot.
// Otherwise the capsule is located and must pass, in order:
//   1. the roll-back rule      (CheckRollback: MorvatSecurityConfig must be readable),
//   2. the flags test          (CheckImageFlags: the policy's required flags are present),
//   3. the digest comparison   (VerifyCapsuleDigest: when the platform state requires it, the
//                               signature must have yielded the policy's expected digest and,
//                               with SECURE_FLASH_BIND_IMAGE, the BIOS image must hash to it).
// The secure-flash policy is read once and both of its tests judge those same bytes: a policy
// that changes or vanishes between two reads cannot pass one test on each version. The first
// test that refuses ends the boot through SecureFlashFail (capsule_refusal.cpp); passing all
// three returns EFI_SUCCESS and the boot manager goes on with the update.
#include "capsule_image.h"
#include "core/platform_variables.h"
#include "lib/firmware_helpers.h"
#include "lib/platform_state_search.h"
#include "lib/sha256.h"
#include "secure_flash/bind_image.h"
#include "secure_flash/build_identifier.h"
#include "secure_flash/capsule_authentication.h"
#include "secure_flash/capsule_location.h"
#include "secure_flash/secure_flash.h"
#include "secure_flash/secure_flash_policy.h"
#include "uefi/hob.h"

namespace {
// Whether CapsuleUpdateDataHDD exists, by a size probe with no buffer; *Status is the probe's.
bool CapsuleUpdateDataHddExists(EFI_STATUS *Status) {
  UINTN Size = 0;
  *Status = gRT->GetVariable(kCapsuleUpdateDataHddName, &EFI_CAPSULE_VENDOR_GUID, nullptr, &Size, nullptr);
  return *Status == EFI_SUCCESS || *Status == EFI_BUFFER_TOO_SMALL;
}

// The three tests over the located capsule and one reading of the policy, which is cleared
// before returning whatever the outcome.
EFI_STATUS CheckCapsule() {
  EFI_STATUS Status = CheckRollback();
  if (EFI_ERROR(Status)) return Status;
  MORVAT_SECURE_FLASH_POLICY Policy;
  const EFI_STATUS PolicyStatus = ReadSecureFlashPolicy(&Policy);
  Status = CheckImageFlags(PolicyStatus, &Policy);
  if (!EFI_ERROR(Status)) Status = VerifyCapsuleDigest(PolicyStatus, &Policy);
  ZeroMem(&Policy, sizeof(Policy));
  return Status;
}
}  // namespace

EFI_STATUS EFIAPI SecureFlashAuthenticate(UINT32, UINT32, VOID *, UINT32) {
  const UINT32 BootMode = GetBootMode();
  EFI_STATUS ProbeStatus;
  if (CapsuleUpdateDataHddExists(&ProbeStatus)) return EFI_SUCCESS;
  if (BootMode != BOOT_ON_FLASH_UPDATE) return ProbeStatus;

  LocateCapsuleImage();
  if (EFI_ERROR(CheckCapsule())) SecureFlashFail();
  return EFI_SUCCESS;
}

// ---- The roll-back rule ------------------------------------------------------------------
// The roll-back rule: while RollbackPrevention is exactly 1, a 'W' capsule that is not newer
// than a running 'W' build is refused. Versions are two characters, '0'..'9' and 'A'..'Z'
// counting 0..35, the first worth a hundred times the second.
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

// ---- The secure-flash policy -------------------------------------------------------------
static_assert(sizeof(MORVAT_SECURE_FLASH_POLICY) == SECURE_FLASH_POLICY_SIZE);

EFI_STATUS ReadSecureFlashPolicy(MORVAT_SECURE_FLASH_POLICY *Policy) {
  ZeroMem(Policy, sizeof(*Policy));
  UINTN Size = sizeof(*Policy);
  const EFI_STATUS Status =
      gRT->GetVariable(kSecureFlashPolicyName, &gSecureFlashPolicyVariableGuid, nullptr, &Size, Policy);
  if (!EFI_ERROR(Status) && Size >= SECURE_FLASH_POLICY_MIN_SIZE && Size <= sizeof(*Policy)) return EFI_SUCCESS;
  ZeroMem(Policy, sizeof(*Policy));
  return EFI_ERROR(Status) ? Status : EFI_BAD_BUFFER_SIZE;
}

// ---- The flags test ----------------------------------------------------------------------
// The flags test: every flag the secure-flash policy requires must be set in the capsule's
// image flags. An absent policy requires no flags; one that exists but cannot be read refuses
// the capsule, as does a readable one with no image information record to test against.
EFI_STATUS CheckImageFlags(EFI_STATUS PolicyStatus, const MORVAT_SECURE_FLASH_POLICY *Policy) {
  if (PolicyStatus == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (EFI_ERROR(PolicyStatus)) return EFI_SECURITY_VIOLATION;
  if (mCapsuleImageInfo == nullptr) return EFI_SECURITY_VIOLATION;
  const UINT32 Present = ReadUnaligned32(mCapsuleImageInfo + offsetof(CAPSULE_IMAGE_INFO, ImageFlags));
  return (Policy->RequiredImageFlags & ~Present) != 0 ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}

// ---- Whether the digest comparison is required -------------------------------------------
// Whether the platform state calls for the digest comparison: the instance of kind A decides
// when it reports bit 0, else the instance of kind B; both must exist, and MorvatSecurityConfig
// may still waive the comparison. The instances are searched afresh on every call, so an
// instance uninstalled since an earlier call is never called.
namespace {
enum DigestKind : UINTN { kKindA, kKindB, kKindCount };
const EFI_GUID *const kDigestKinds[kKindCount] = {&gPlatformStateKindAGuid, &gPlatformStateKindBGuid};
constexpr UINT64 kDigestCheckBit = 0x1;

// Refresh, then bit 0 of state 0. A failed Refresh counts as no indication.
bool ReportsDigestCheck(PLATFORM_STATE_PROTOCOL *Source) {
  const EFI_STATUS Status = Source->Refresh(Source);
  const UINT64 State = ReadPlatformState(Source, 0);
  return !EFI_ERROR(Status) && (State & kDigestCheckBit) != 0;
}
}  // namespace

BOOLEAN IsDigestCheckRequired() {
  PLATFORM_STATE_PROTOCOL *Found[kKindCount];
  if (EFI_ERROR(FindPlatformStateInstances(kDigestKinds, Found, kKindCount, TRUE))) return FALSE;
  if (Found[kKindA] == nullptr || Found[kKindB] == nullptr) return FALSE;
  if (!ReportsDigestCheck(Found[kKindA]) && !ReportsDigestCheck(Found[kKindB])) return FALSE;
  MORVAT_SECURITY_CONFIG Config;
  if (EFI_ERROR(ReadSecurityConfig(&Config, nullptr))) return FALSE;
  return Config.DigestCheckWaived == 0 ? TRUE : FALSE;
}

// ---- The digest comparison ---------------------------------------------------------------
// The digest comparison, when the platform state requires it: the policy must have been read
// and hold a valid expected digest, the signature service must have produced a digest for this
// capsule, and the two must be equal (compared on a local copy that is cleared afterwards).
// With SECURE_FLASH_BIND_IMAGE the located BIOS image must then hash to that same digest: a
// genuine signature block grafted onto other image bytes yields the expected digest too.
namespace {
static_assert(SHA256_DIGEST_SIZE == CAPSULE_DIGEST_SIZE);

EFI_STATUS CheckImageBinding() {
  if (mCapsuleBiosImage == nullptr) return EFI_SECURITY_VIOLATION;
  UINT8 ImageDigest[SHA256_DIGEST_SIZE];
  Sha256HashAll(mCapsuleBiosImage, mCapsuleBiosImageSize, ImageDigest);
  const bool Equal = CompareMem(ImageDigest, mCapsuleDigest, sizeof(ImageDigest)) == 0;
  return Equal ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}
}  // namespace

EFI_STATUS VerifyCapsuleDigest(EFI_STATUS PolicyStatus, const MORVAT_SECURE_FLASH_POLICY *Policy) {
  if (!IsDigestCheckRequired()) return EFI_SUCCESS;
  if (EFI_ERROR(PolicyStatus) || Policy->ExpectedDigestValid == 0) return EFI_SECURITY_VIOLATION;
  if (!mCapsuleDigestProduced) return EFI_SECURITY_VIOLATION;
  UINT8 Expected[CAPSULE_DIGEST_SIZE];
  CopyMem(Expected, Policy->ExpectedDigest, sizeof(Expected));
  const bool Equal = CompareMem(Expected, mCapsuleDigest, sizeof(Expected)) == 0;
  ZeroMem(Expected, sizeof(Expected));
  if (!Equal) return EFI_SECURITY_VIOLATION;
  return mSecureFlashBindImage ? CheckImageBinding() : EFI_SUCCESS;
}
