// The results of locating the capsule image, read by the capsule authentication.
#include "secure_flash/capsule_location.h"

CAPSULE_SIGNATURE_PROTOCOL *mCapsuleSignature;
const UINT8 *mCapsuleImageInfo;
UINT8 mCapsuleDigest[CAPSULE_DIGEST_SIZE];
