// The capsule check's build options, both on by default:
//   SECURE_FLASH_BIND_IMAGE           an accepted capsule's BIOS image must hash to the digest its
//                                     signature yields. Off only for a platform whose capsule
//                                     signatures cover other content than the BIOS image.
//   SECURE_FLASH_ONLY_SIGNED_CONTENT  a capsule that carries anything a flash updater may write
//                                     besides its BIOS image (other files, other package entries,
//                                     bytes after the files or after the volume), which no
//                                     signature covers, is refused. Off only for a platform whose
//                                     updater flashes the BIOS image alone.
// The image keeps them constant, so that a build without one carries no code for it, and keeps
// them under their names in its link map, so that the simulator running the image reports
// what the image checks. The host build leaves them writable, so that one build tests every
// setting.
#pragma once

#include "keep_symbol.h"
#include "uefi/base.h"

#if !defined(SECURE_FLASH_BIND_IMAGE) || !defined(SECURE_FLASH_ONLY_SIGNED_CONTENT)
#error "SECURE_FLASH_BIND_IMAGE and SECURE_FLASH_ONLY_SIGNED_CONTENT (0 or 1) are set by the build"
#endif

#ifdef SECURE_FLASH_OPTIONS_WRITABLE
// Defined in secure_flash_options.cpp, among the driver's module globals.
extern BOOLEAN mSecureFlashBindImage;
extern BOOLEAN mSecureFlashOnlySignedContent;
#else
KEEP_SYMBOL inline constexpr BOOLEAN mSecureFlashBindImage = SECURE_FLASH_BIND_IMAGE != 0 ? TRUE : FALSE;
KEEP_SYMBOL inline constexpr BOOLEAN mSecureFlashOnlySignedContent = SECURE_FLASH_ONLY_SIGNED_CONTENT != 0 ? TRUE : FALSE;
#endif
