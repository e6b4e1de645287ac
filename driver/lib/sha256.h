// SHA-256 (FIPS 180-4), for checking that an update capsule's BIOS image is the image its
// signature names. A whole buffer in one call, or a message fed in pieces: the capsule check
// hashes the image with its information record taken from a copy, so that the record the
// other tests judge is the very one the digest covers.
#pragma once

#include "uefi/base.h"

constexpr UINTN SHA256_DIGEST_SIZE = 32;
constexpr UINTN SHA256_BLOCK_SIZE = 64;

// A message being hashed. Fill with Sha256Init, feed with Sha256Update, end with Sha256Final.
struct SHA256_CONTEXT {
  UINT32 Hash[8];
  UINT64 Length;                    // bytes fed so far
  UINT8 Pending[SHA256_BLOCK_SIZE];  // the start of a block not yet compressed
};

VOID Sha256Init(SHA256_CONTEXT *Context);
// Feeds the Length bytes at Data (any alignment; NULL only with Length 0). Reads nothing
// outside [Data, Data + Length).
VOID Sha256Update(SHA256_CONTEXT *Context, const VOID *Data, UINTN Length);
// The digest of everything fed, into Digest. The context must be initialised again before reuse.
VOID Sha256Final(SHA256_CONTEXT *Context, UINT8 Digest[SHA256_DIGEST_SIZE]);

// The SHA-256 digest of the Length bytes at Data (any alignment; NULL only with Length 0) into
// Digest. Reads nothing outside [Data, Data + Length). Lengths up to 2^61 - 1 bytes.
VOID Sha256HashAll(const VOID *Data, UINTN Length, UINT8 Digest[SHA256_DIGEST_SIZE]);
