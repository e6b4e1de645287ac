// The three tests of an update capsule and the refusal, called in this order by
// SecureFlashAuthenticate (capsule_authentication.cpp, where the whole decision reads in
// one place). Each test reads the capsule results of LocateCapsuleImage.
#pragma once

#include "uefi/base.h"

// The roll-back rule. EFI_SUCCESS; EFI_SECURITY_VIOLATION for a capsule that is not newer than
// the running build when both release letters are 'W', and for any capsule without an image
// information record while the rule applies; or the error of reading MorvatSecurityConfig.
EFI_STATUS CheckRollback();

// The flags test, when the secure-flash policy can be read: EFI_SECURITY_VIOLATION when a
// required flag is missing from the image flags, or when there is no image information record
// to read them from. EFI_SUCCESS otherwise, and when the policy is unreadable.
EFI_STATUS CheckImageFlags();

// The digest comparison, when the platform state asks for it: EFI_SECURITY_VIOLATION unless
// the policy holds a valid expected digest equal to the one the signature yielded.
EFI_STATUS VerifyCapsuleDigest();

// Whether the platform state asks for the digest comparison: TRUE only when kind A or else
// kind B reports bit 0 and MorvatSecurityConfig does not waive the comparison. The instances
// are found afresh on every call; an instance without Refresh or GetState counts as absent.
BOOLEAN IsDigestCheckRequired();

// Deletes the capsule variables, shows the failure message for 5 seconds and shuts the
// machine down. Never returns, even if the reset service does.
[[noreturn]] VOID SecureFlashFail();
