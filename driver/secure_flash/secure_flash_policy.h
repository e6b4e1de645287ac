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

// Reads the policy with the fixed 40-byte buffer. Bytes beyond a shorter stored record read as
// 0 (so a short record carries no valid digest). A larger or absent record fails
// (EFI_BUFFER_TOO_SMALL, EFI_NOT_FOUND) and counts as unreadable.
EFI_STATUS ReadSecureFlashPolicy(MORVAT_SECURE_FLASH_POLICY *Policy);
