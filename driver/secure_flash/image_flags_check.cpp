// The flags test: every flag the secure-flash policy requires must be set in the capsule's
// image flags. An unreadable policy skips the test; a readable one with no image information
// record to test against refuses the capsule.
#include "capsule_image.h"
#include "lib/firmware_helpers.h"
#include "secure_flash/capsule_authentication.h"
#include "secure_flash/capsule_location.h"
#include "secure_flash/secure_flash_policy.h"

EFI_STATUS CheckImageFlags() {
  MORVAT_SECURE_FLASH_POLICY Policy;
  const EFI_STATUS Status = ReadSecureFlashPolicy(&Policy);
  const UINT32 Required = Policy.RequiredImageFlags;
  ZeroMem(&Policy, sizeof(Policy));
  if (EFI_ERROR(Status)) return EFI_SUCCESS;
  if (mCapsuleImageInfo == nullptr) return EFI_SECURITY_VIOLATION;
  const UINT32 Present = ReadUnaligned32(mCapsuleImageInfo + offsetof(CAPSULE_IMAGE_INFO, ImageFlags));
  return (Required & ~Present) != 0 ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}
