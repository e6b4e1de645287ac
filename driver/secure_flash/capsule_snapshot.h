// One reading of the located capsule's image information record, and the BIOS image's SHA-256
// taken with that reading in the record's place. The roll-back rule, the flags test and the
// image binding then judge the same 26 bytes, whatever a DMA-capable device or another driver
// writes into the capsule memory while the driver looks at it; and a record that differs from
// the reading once the image is hashed refuses the capsule before any test uses the reading.
#pragma once

#include "capsule_image.h"
#include "lib/sha256.h"
#include "uefi/base.h"

// The record as read, valid while mCapsuleImageInfo is not NULL.
extern UINT8 mCapsuleImageRecord[CAPSULE_IMAGE_INFO_SIZE];
// The SHA-256 of the located BIOS image around that reading, valid when mCapsuleImageHashed.
extern UINT8 mCapsuleImageDigest[SHA256_DIGEST_SIZE];
extern BOOLEAN mCapsuleImageHashed;
// TRUE when the record in the image no longer equalled the reading after the hash.
extern BOOLEAN mCapsuleRecordChanged;

// Reads the record located by LocateCapsuleImage, hashes the image (with SECURE_FLASH_BIND_IMAGE;
// the hash is what the binding compares), and looks at the record in the image again.
VOID TakeCapsuleSnapshot();
