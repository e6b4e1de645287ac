// TakeCapsuleSnapshot: the record read once, the image hashed around that reading, the record
// looked at again.
#include "secure_flash/capsule_snapshot.h"

#include "keep_symbol.h"
#include "lib/firmware_helpers.h"
#include "secure_flash/capsule_location.h"
#include "secure_flash/secure_flash_options.h"

KEEP_SYMBOL UINT8 mCapsuleImageRecord[CAPSULE_IMAGE_INFO_SIZE];
KEEP_SYMBOL UINT8 mCapsuleImageDigest[SHA256_DIGEST_SIZE];
KEEP_SYMBOL BOOLEAN mCapsuleImageHashed;
KEEP_SYMBOL BOOLEAN mCapsuleRecordChanged;

namespace {
// The image's digest with the record's bytes taken from the reading: whatever the memory held
// there while the hash passed, the digest covers the bytes the tests judge.
VOID HashImageAroundRecord() {
  SHA256_CONTEXT Context;
  Sha256Init(&Context);
  if (mCapsuleImageInfo == nullptr) {
    Sha256Update(&Context, mCapsuleBiosImage, mCapsuleBiosImageSize);
  } else {
    // LocateImageInfoRecord placed the record at this offset, all of it inside the image.
    constexpr UINTN kAfterRecord = CAPSULE_IMAGE_INFO_OFFSET + CAPSULE_IMAGE_INFO_SIZE;
    Sha256Update(&Context, mCapsuleBiosImage, CAPSULE_IMAGE_INFO_OFFSET);
    Sha256Update(&Context, mCapsuleImageRecord, sizeof(mCapsuleImageRecord));
    Sha256Update(&Context, mCapsuleBiosImage + kAfterRecord, mCapsuleBiosImageSize - kAfterRecord);
  }
  Sha256Final(&Context, mCapsuleImageDigest);
  mCapsuleImageHashed = TRUE;
}
}  // namespace

VOID TakeCapsuleSnapshot() {
  ZeroMem(mCapsuleImageRecord, sizeof(mCapsuleImageRecord));
  ZeroMem(mCapsuleImageDigest, sizeof(mCapsuleImageDigest));
  mCapsuleImageHashed = FALSE;
  mCapsuleRecordChanged = FALSE;
  if (mCapsuleImageInfo != nullptr) CopyMem(mCapsuleImageRecord, mCapsuleImageInfo, sizeof(mCapsuleImageRecord));
  if (mSecureFlashBindImage && mCapsuleBiosImage != nullptr) HashImageAroundRecord();
  if (mCapsuleImageInfo != nullptr && CompareMem(mCapsuleImageRecord, mCapsuleImageInfo, sizeof(mCapsuleImageRecord)) != 0) {
    mCapsuleRecordChanged = TRUE;
  }
}
