// The image information record: a fixed offset into the BIOS image, used only when all of its
// bytes lie inside the image.
#include "capsule_image.h"
#include "secure_flash/capsule_bounds.h"
#include "secure_flash/capsule_location.h"

VOID LocateImageInfoRecord(const UINT8 *Image, UINTN Length) {
  if (Image == nullptr || !RangeInside(CAPSULE_IMAGE_INFO_OFFSET, CAPSULE_IMAGE_INFO_SIZE, Length)) return;
  mCapsuleImageInfo = Image + CAPSULE_IMAGE_INFO_OFFSET;
}
