// MorvatSecureFlashSecurityPolicy: which image flags an update must carry and which digest its
// signature must yield. Written by the platform, never by this driver.
#pragma once

#include "capsule_signature.h"
#include "uefi/base.h"

#pragma pack(push, 1)
struct MORVAT_SECURE_FLASH_POLICY {
  UINT32 RequiredImageFlags;   // every bit set here must be set in the capsule's ImageFlags
  UINT8 ExpectedDigestValid;   // 0: there is no valid expected digest
  UINT8 ExpectedDigest[CAPSULE_DIGEST_SIZE];
  UINT8 Reserved37[3];
};
#pragma pack(pop)
static_assert(sizeof(MORVAT_SECURE_FLASH_POLICY) == 40);
static_assert(offsetof(MORVAT_SECURE_FLASH_POLICY, ExpectedDigestValid) == 4);
static_assert(offsetof(MORVAT_SECURE_FLASH_POLICY, ExpectedDigest) == 5);

// A stored record must at least reach the end of ExpectedDigest; the reserved bytes may be
// missing.
constexpr UINTN SECURE_FLASH_POLICY_MIN_SIZE = offsetof(MORVAT_SECURE_FLASH_POLICY, Reserved37);
static_assert(SECURE_FLASH_POLICY_MIN_SIZE == 37);

// Reads the policy with the fixed 40-byte buffer. EFI_SUCCESS only for a whole record of 37 to
// 40 bytes (missing reserved bytes read as 0). Otherwise *Policy is all zero and the result
// says why it cannot be used: EFI_NOT_FOUND (absent), EFI_BUFFER_TOO_SMALL (larger than 40
// bytes), EFI_BAD_BUFFER_SIZE (too short to hold ExpectedDigest) or the variable store's error.
EFI_STATUS ReadSecureFlashPolicy(MORVAT_SECURE_FLASH_POLICY *Policy);
