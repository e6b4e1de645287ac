// Whether an accepted capsule's BIOS image must hash to the digest its signature yields: the
// SECURE_FLASH_BIND_IMAGE build option, on unless a platform's signatures cover other content
// than the BIOS image. The image keeps it constant, so that a build without it carries no
// hashing code; the host build leaves it writable, so that one build tests both ways.
#pragma once

#include "uefi/base.h"

#ifndef SECURE_FLASH_BIND_IMAGE
#error "SECURE_FLASH_BIND_IMAGE (0 or 1) is set by the build"
#endif

#ifndef SECURE_FLASH_BIND_IMAGE_STORAGE
#define SECURE_FLASH_BIND_IMAGE_STORAGE constexpr
#endif

inline SECURE_FLASH_BIND_IMAGE_STORAGE BOOLEAN mSecureFlashBindImage = SECURE_FLASH_BIND_IMAGE != 0 ? TRUE : FALSE;
