// SecureFlashAuthenticate, hook 0x10015 phase 1: the whole decision on an update capsule.
//
// Nothing is done when CapsuleUpdateDataHDD exists or the boot is not a flash-update boot.
// Otherwise the capsule is located (LocateCapsuleImage, as the flash updater's firmware file
// system reader reads it), its record is read once and the image hashed around that reading
// (TakeCapsuleSnapshot), MorvatSecurityConfig is read once, and the capsule must pass, in order:
//   1. the one reading       (nothing ambiguous: one capsule, one image file or package file,
//                             one "$PFH" header, one "Bios" entry),
//   2. signed content only   (with SECURE_FLASH_ONLY_SIGNED_CONTENT: nothing beside the image
//                             that a flash updater may write and no signature covers),
//   3. a steady record       (the record in the image still equals the reading),
//   4. the roll-back rule    (CheckRollback: MorvatSecurityConfig must be readable),
//   5. the flags test        (CheckImageFlags: the policy's required flags are present),
//   6. the digest comparison (VerifyCapsuleDigest: when the platform state requires it, the
//                             signature must have yielded the policy's expected digest and,
//                             with SECURE_FLASH_BIND_IMAGE, the BIOS image must hash to it).
// The secure-flash policy is read once and both of its tests judge those same bytes, and so
// do the roll-back rule and the digest requirement with the one reading of the config: a
// variable that changes or vanishes between two reads cannot pass one test on each version.
// The first test that refuses ends the boot through SecureFlashFail (capsule_refusal.cpp);
// passing all returns EFI_SUCCESS and the boot manager goes on with the update.
#include "capsule_image.h"
#include "keep_symbol.h"
#include "lib/firmware_helpers.h"
#include "lib/platform_state_search.h"
#include "secure_flash/build_identifier.h"
#include "secure_flash/capsule_authentication.h"
#include "secure_flash/capsule_location.h"
#include "secure_flash/capsule_snapshot.h"
#include "secure_flash/secure_flash.h"
#include "secure_flash/secure_flash_options.h"
#include "secure_flash/secure_flash_policy.h"
#include "uefi/hob.h"

namespace {
// Whether CapsuleUpdateDataHDD exists, by a size probe with no buffer; *Status is the probe's.
bool CapsuleUpdateDataHddExists(EFI_STATUS *Status) {
  UINTN Size = 0;
  *Status = gRT->GetVariable(kCapsuleUpdateDataHddName, &EFI_CAPSULE_VENDOR_GUID, nullptr, &Size, nullptr);
  return *Status == EFI_SUCCESS || *Status == EFI_BUFFER_TOO_SMALL;
}

// What the capsule is, before any setting is weighed: one reading, only signed content where the
// build asks for it, a record that held still.
EFI_STATUS CheckCapsuleShape() {
  if (mCapsuleAmbiguity != CAPSULE_AMBIGUITY::None) return EFI_SECURITY_VIOLATION;
  if (mSecureFlashOnlySignedContent && mCapsuleUnsignedContent != CAPSULE_UNSIGNED_CONTENT::None) {
    return EFI_SECURITY_VIOLATION;
  }
  return mCapsuleRecordChanged ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}

// The tests over the located capsule, one reading of the config and one of the policy, which
// are cleared before returning whatever the outcome.
EFI_STATUS CheckCapsule() {
  MORVAT_SECURITY_CONFIG Config;
  const EFI_STATUS ConfigStatus = ReadCapsuleSecurityConfig(&Config);
  EFI_STATUS Status = CheckCapsuleShape();
  if (!EFI_ERROR(Status)) Status = CheckRollback(ConfigStatus, &Config);
  if (!EFI_ERROR(Status)) {
    MORVAT_SECURE_FLASH_POLICY Policy;
    const EFI_STATUS PolicyStatus = ReadSecureFlashPolicy(&Policy);
    Status = CheckImageFlags(PolicyStatus, &Policy);
    if (!EFI_ERROR(Status)) Status = VerifyCapsuleDigest(PolicyStatus, &Policy, &Config);
    ZeroMem(&Policy, sizeof(Policy));
  }
  ZeroMem(&Config, sizeof(Config));
  return Status;
}
}  // namespace

EFI_STATUS EFIAPI SecureFlashAuthenticate(UINT32, UINT32, VOID *, UINT32) {
  const UINT32 BootMode = GetBootMode();
  EFI_STATUS ProbeStatus;
  if (CapsuleUpdateDataHddExists(&ProbeStatus)) return EFI_SUCCESS;
  if (BootMode != BOOT_ON_FLASH_UPDATE) return ProbeStatus;

  mCapsuleDigestRequirement = CAPSULE_DIGEST_REQUIREMENT::NotDecided;
  LocateCapsuleImage();
  TakeCapsuleSnapshot();
  if (EFI_ERROR(CheckCapsule())) SecureFlashFail();
  return EFI_SUCCESS;
}

// ---- The security config ------------------------------------------------------------------
namespace {
// The record must reach RollbackPrevention to say whether the roll-back rule applies.
constexpr UINTN kSecurityConfigMinSize = offsetof(MORVAT_SECURITY_CONFIG, RollbackPrevention) + 1;
static_assert(kSecurityConfigMinSize == 47);
}  // namespace

EFI_STATUS ReadCapsuleSecurityConfig(MORVAT_SECURITY_CONFIG *Config) {
  ZeroMem(Config, sizeof(*Config));
  UINTN Size = sizeof(*Config);
  const EFI_STATUS Status = gRT->GetVariable(kSecurityConfigName, &gSecurityConfigVariableGuid, nullptr, &Size, Config);
  if (!EFI_ERROR(Status) && Size >= kSecurityConfigMinSize) return EFI_SUCCESS;
  ZeroMem(Config, sizeof(*Config));
  return EFI_ERROR(Status) ? Status : EFI_BAD_BUFFER_SIZE;
}

// ---- The roll-back rule ------------------------------------------------------------------
// The roll-back rule: while RollbackPrevention is exactly 1, a 'W' capsule that is not newer
// than a running 'W' build is refused. Versions are two characters, '0'..'9' and 'A'..'Z'
// counting 0..35, the first worth a hundred times the second; a capsule whose record holds
// anything else has no version the rule could compare.
namespace {
constexpr UINT8 kRollbackRuleApplies = 1;
constexpr UINT8 kGuardedReleaseLetter = 'W';

// A version character's number, in 8-bit arithmetic as the version scheme defines it.
constexpr UINT8 VersionDigit(UINT8 Character) {
  return static_cast<UINT8>(Character < 'A' ? Character - 0x30 : Character - 0x37);
}
constexpr bool IsVersionCharacter(UINT8 Character) {
  return (Character >= '0' && Character <= '9') || (Character >= 'A' && Character <= 'Z');
}
constexpr UINT16 VersionNumber(UINT8 High, UINT8 Low) {
  return static_cast<UINT16>(VersionDigit(High) * 100 + VersionDigit(Low));
}
static_assert(VersionNumber('5', 'A') == 510 && VersionNumber('9', '9') == 909 && VersionNumber('A', '0') == 1000);
}  // namespace

EFI_STATUS CheckRollback(EFI_STATUS ConfigStatus, const MORVAT_SECURITY_CONFIG *Config) {
  if (EFI_ERROR(ConfigStatus)) return ConfigStatus;
  if (Config->RollbackPrevention != kRollbackRuleApplies) return EFI_SUCCESS;
  // Without the record there is nothing to compare: fail closed.
  if (mCapsuleImageInfo == nullptr) return EFI_SECURITY_VIOLATION;

  const UINT8 High = mCapsuleImageRecord[offsetof(CAPSULE_IMAGE_INFO, VersionHigh)];
  const UINT8 Low = mCapsuleImageRecord[offsetof(CAPSULE_IMAGE_INFO, VersionLow)];
  if (!IsVersionCharacter(High) || !IsVersionCharacter(Low)) return EFI_SECURITY_VIOLATION;
  const UINT16 RunningVersion =
      VersionNumber(static_cast<UINT8>(mFirmwareBuildId[FIRMWARE_BUILD_ID_VERSION_HIGH]),
                    static_cast<UINT8>(mFirmwareBuildId[FIRMWARE_BUILD_ID_VERSION_LOW]));
  if (RunningVersion < VersionNumber(High, Low)) return EFI_SUCCESS;
  if (mCapsuleImageRecord[offsetof(CAPSULE_IMAGE_INFO, ReleaseLetter)] != kGuardedReleaseLetter) return EFI_SUCCESS;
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
  const UINT32 Present = ReadUnaligned32(mCapsuleImageRecord + offsetof(CAPSULE_IMAGE_INFO, ImageFlags));
  return (Policy->RequiredImageFlags & ~Present) != 0 ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}

// ---- Whether the digest comparison is required -------------------------------------------
// Whether the platform state calls for the digest comparison: the instance of kind A decides
// when it reports bit 0, else the instance of kind B; both must exist, and MorvatSecurityConfig
// may still waive the comparison. An installed instance that cannot be asked stands for one
// that asks: a sibling cannot switch the comparison off by offering no member. The instances
// are searched afresh on every call, so an instance uninstalled since an earlier call is never
// called.
KEEP_SYMBOL CAPSULE_DIGEST_REQUIREMENT mCapsuleDigestRequirement;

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

CAPSULE_DIGEST_REQUIREMENT AskPlatformState() {
  PLATFORM_STATE_PROTOCOL *Found[kKindCount];
  BOOLEAN Unaskable = FALSE;
  if (EFI_ERROR(FindPlatformStateInstances(kDigestKinds, Found, kKindCount, TRUE, &Unaskable))) {
    return CAPSULE_DIGEST_REQUIREMENT::KindMissing;
  }
  if (Unaskable) return CAPSULE_DIGEST_REQUIREMENT::UnaskableInstance;
  if (Found[kKindA] == nullptr || Found[kKindB] == nullptr) return CAPSULE_DIGEST_REQUIREMENT::KindMissing;
  if (!ReportsDigestCheck(Found[kKindA]) && !ReportsDigestCheck(Found[kKindB])) return CAPSULE_DIGEST_REQUIREMENT::NotAsked;
  return CAPSULE_DIGEST_REQUIREMENT::Asked;
}
}  // namespace

BOOLEAN IsDigestCheckRequired(const MORVAT_SECURITY_CONFIG *Config) {
  CAPSULE_DIGEST_REQUIREMENT Requirement = AskPlatformState();
  const bool Asks = Requirement == CAPSULE_DIGEST_REQUIREMENT::Asked || Requirement == CAPSULE_DIGEST_REQUIREMENT::UnaskableInstance;
  if (Asks && Config->DigestCheckWaived != 0) Requirement = CAPSULE_DIGEST_REQUIREMENT::Waived;
  mCapsuleDigestRequirement = Requirement;
  return Asks && Requirement != CAPSULE_DIGEST_REQUIREMENT::Waived ? TRUE : FALSE;
}

// ---- The digest comparison ---------------------------------------------------------------
// The digest comparison, when the platform state requires it: the policy must have been read
// and hold a valid expected digest, the signature service must have produced a digest for this
// capsule, and the two must be equal (compared on a local copy that is cleared afterwards).
// With SECURE_FLASH_BIND_IMAGE the located BIOS image must then have hashed to that same
// digest: a genuine signature block grafted onto other image bytes yields the expected digest
// too.
namespace {
static_assert(SHA256_DIGEST_SIZE == CAPSULE_DIGEST_SIZE);

EFI_STATUS CheckImageBinding() {
  if (!mCapsuleImageHashed) return EFI_SECURITY_VIOLATION;
  return CompareMem(mCapsuleImageDigest, mCapsuleDigest, sizeof(mCapsuleImageDigest)) == 0 ? EFI_SUCCESS
                                                                                          : EFI_SECURITY_VIOLATION;
}
}  // namespace

EFI_STATUS VerifyCapsuleDigest(EFI_STATUS PolicyStatus, const MORVAT_SECURE_FLASH_POLICY *Policy,
                               const MORVAT_SECURITY_CONFIG *Config) {
  if (!IsDigestCheckRequired(Config)) return EFI_SUCCESS;
  if (EFI_ERROR(PolicyStatus) || Policy->ExpectedDigestValid == 0) return EFI_SECURITY_VIOLATION;
  if (!mCapsuleDigestProduced) return EFI_SECURITY_VIOLATION;
  UINT8 Expected[CAPSULE_DIGEST_SIZE];
  CopyMem(Expected, Policy->ExpectedDigest, sizeof(Expected));
  const bool Equal = CompareMem(Expected, mCapsuleDigest, sizeof(Expected)) == 0;
  ZeroMem(Expected, sizeof(Expected));
  if (!Equal) return EFI_SECURITY_VIOLATION;
  return mSecureFlashBindImage ? CheckImageBinding() : EFI_SUCCESS;
}
