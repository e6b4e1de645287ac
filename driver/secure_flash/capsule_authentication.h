// The three tests of an update capsule and the refusal, called in this order by
// SecureFlashAuthenticate (capsule_authentication.cpp, where the whole decision reads in
// one place). Each test reads the capsule results of LocateCapsuleImage.
#pragma once

#include "secure_flash/secure_flash_policy.h"
#include "uefi/base.h"

// The roll-back rule. EFI_SUCCESS; EFI_SECURITY_VIOLATION for a capsule that is not newer than
// the running build when both release letters are 'W', and for any capsule without an image
// information record while the rule applies; or the error of reading MorvatSecurityConfig.
EFI_STATUS CheckRollback();

// The flags test over one reading of the secure-flash policy (PolicyStatus and Policy from
// ReadSecureFlashPolicy): EFI_SUCCESS when the policy is absent (no flags required) or every
// required flag is set in the image flags; EFI_SECURITY_VIOLATION when a required flag is
// missing, when the policy exists but cannot be read, or when there is no image information
// record to read the flags from.
EFI_STATUS CheckImageFlags(EFI_STATUS PolicyStatus, const MORVAT_SECURE_FLASH_POLICY *Policy);

// The digest comparison over the same reading of the policy, when the platform state asks for
// it (otherwise EFI_SUCCESS): EFI_SECURITY_VIOLATION unless the policy was read and holds a
// valid expected digest, the signature service produced a digest for this capsule, the two are
// equal and, with SECURE_FLASH_BIND_IMAGE, the located BIOS image hashes (SHA-256) to it.
EFI_STATUS VerifyCapsuleDigest(EFI_STATUS PolicyStatus, const MORVAT_SECURE_FLASH_POLICY *Policy);

// Whether the platform state asks for the digest comparison: TRUE only when kind A or else
// kind B reports bit 0 and MorvatSecurityConfig does not waive the comparison. The instances
// are found afresh on every call; an instance without Refresh or GetState counts as absent.
BOOLEAN IsDigestCheckRequired();

// Deletes the capsule variables, shows the failure message for 5 seconds and shuts the
// machine down. Never returns, even if the reset service does.
[[noreturn]] VOID SecureFlashFail();
