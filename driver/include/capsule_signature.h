// CAPSULE_SIGNATURE_PROTOCOL: a sibling driver's signature service. The driver calls only the
// first member: it hands over the 256-byte RSA-2048 signature of a capsule and relies on
// exactly 32 bytes being written to Digest (the SHA-256 digest the signature carries). The
// returned status is not used; which key the service holds is the service's business.
#pragma once

#include "uefi/base.h"

struct CAPSULE_SIGNATURE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *CAPSULE_SIGNATURE_RECOVER_DIGEST)(CAPSULE_SIGNATURE_PROTOCOL *This, const UINT8 *Signature,
                                                             UINTN Length, UINT8 *Digest);

struct CAPSULE_SIGNATURE_PROTOCOL {
  CAPSULE_SIGNATURE_RECOVER_DIGEST RecoverDigest;  // word 0
};
static_assert(offsetof(CAPSULE_SIGNATURE_PROTOCOL, RecoverDigest) == 0);

constexpr UINTN CAPSULE_DIGEST_SIZE = 32;

inline constexpr EFI_GUID gCapsuleSignatureProtocolGuid = {
    0x73E47354, 0xB0C5, 0x4E00, {0xA7, 0x14, 0x9D, 0x0D, 0x5A, 0x4F, 0xDB, 0xFD}};
