// SHA-256 (FIPS 180-4), for checking that an update capsule's BIOS image is the image its
// signature names. One call over a whole buffer: the image is already in memory, so no
// incremental interface is kept.
#pragma once

#include "uefi/base.h"

constexpr UINTN SHA256_DIGEST_SIZE = 32;

// The SHA-256 digest of the Length bytes at Data (any alignment; NULL only with Length 0)
// into Digest. Reads nothing outside [Data, Data + Length). Lengths up to 2^61 - 1 bytes.
VOID Sha256HashAll(const VOID *Data, UINTN Length, UINT8 Digest[SHA256_DIGEST_SIZE]);
