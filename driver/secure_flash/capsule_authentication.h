// The tests of an update capsule and the refusal, called in this order by
// SecureFlashAuthenticate (capsule_authentication.cpp, where the whole decision reads in
// one place). Each test reads the capsule results of LocateCapsuleImage and the reading of
// its record that TakeCapsuleSnapshot made.
#pragma once

#include "core/platform_variables.h"
#include "secure_flash/secure_flash_policy.h"
#include "uefi/base.h"

// Reads MorvatSecurityConfig for the capsule check, once: the roll-back rule and the digest
// requirement judge the same bytes. EFI_SUCCESS for a record of 47 bytes or more, the rest
// reading as 0; EFI_BAD_BUFFER_SIZE for a shorter one, which cannot say whether the roll-back
// rule applies; or the variable store's error (absent, larger than 139 bytes, ...). *Config is
// all zero unless the result is EFI_SUCCESS.
EFI_STATUS ReadCapsuleSecurityConfig(MORVAT_SECURITY_CONFIG *Config);

// The roll-back rule over that reading. EFI_SUCCESS; the read's error when the config could not
// be read; EFI_SECURITY_VIOLATION, while the rule applies, for a capsule that is not newer than
// the running build when both release letters are 'W', for one without an image information
// record and for one whose version characters are not '0'..'9' or 'A'..'Z'.
EFI_STATUS CheckRollback(EFI_STATUS ConfigStatus, const MORVAT_SECURITY_CONFIG *Config);

// The flags test over one reading of the secure-flash policy (PolicyStatus and Policy from
// ReadSecureFlashPolicy): EFI_SUCCESS when the policy is absent (no flags required) or every
// required flag is set in the image flags; EFI_SECURITY_VIOLATION when a required flag is
// missing, when the policy exists but cannot be read, or when there is no image information
// record to read the flags from.
EFI_STATUS CheckImageFlags(EFI_STATUS PolicyStatus, const MORVAT_SECURE_FLASH_POLICY *Policy);

// The digest comparison over the same reading of the policy, when the platform state asks for
// it and Config does not waive it (otherwise EFI_SUCCESS): EFI_SECURITY_VIOLATION unless the
// policy was read and holds a valid expected digest, the signature service produced a digest
// for this capsule, the two are equal and, with SECURE_FLASH_BIND_IMAGE, the located BIOS image
// hashed (SHA-256) to it.
EFI_STATUS VerifyCapsuleDigest(EFI_STATUS PolicyStatus, const MORVAT_SECURE_FLASH_POLICY *Policy,
                               const MORVAT_SECURITY_CONFIG *Config);

// Why the digest comparison was or was not required, as IsDigestCheckRequired last decided.
enum class CAPSULE_DIGEST_REQUIREMENT : UINT8 {
  NotDecided,         // not asked since the capsule hook began
  KindMissing,        // no askable instance of kind A, or none of kind B: not required
  NotAsked,           // neither kind reports bit 0: not required
  Waived,             // asked for, but DigestCheckWaived is not 0: not required
  Asked,              // kind A, or else kind B, reports bit 0: required
  UnaskableInstance,  // an instance of kind A or B (or one whose interface is NULL) cannot be
                      // asked: required
};
extern CAPSULE_DIGEST_REQUIREMENT mCapsuleDigestRequirement;

// Whether the platform state asks for the digest comparison: TRUE when kind A or else kind B
// reports bit 0, or when an installed instance of either kind cannot be asked (its interface,
// Refresh or GetState is NULL), and Config does not waive the comparison. With every instance
// askable, both kinds must be present. The instances are found afresh on every call.
BOOLEAN IsDigestCheckRequired(const MORVAT_SECURITY_CONFIG *Config);

// Deletes the capsule variables, shows the failure message for 5 seconds and shuts the
// machine down. Never returns, even if the reset service does.
[[noreturn]] VOID SecureFlashFail();
