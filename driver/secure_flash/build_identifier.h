// The running firmware's build identifier: eight ASCII characters and a space, fixed when the
// image is built (the FIRMWARE_BUILD_ID build setting). Characters 5 and 6 are the version
// characters and character 7 is the release letter.
#pragma once

#include "uefi/base.h"

// The image keeps the identifier in read-only data and reads it from there at run time (never
// folded into the code), so that an identifier stamped into the image after the link is the
// one the roll-back rule compares with. The host build leaves it writable so that a test or a
// scenario can stand for a build with another identifier.
#ifndef FIRMWARE_BUILD_ID_STORAGE
#define FIRMWARE_BUILD_ID_STORAGE const volatile
#endif

constexpr UINTN FIRMWARE_BUILD_ID_LENGTH = 9;
constexpr UINTN FIRMWARE_BUILD_ID_VERSION_HIGH = 5;
constexpr UINTN FIRMWARE_BUILD_ID_VERSION_LOW = 6;
constexpr UINTN FIRMWARE_BUILD_ID_RELEASE_LETTER = 7;

extern FIRMWARE_BUILD_ID_STORAGE CHAR8 mFirmwareBuildId[FIRMWARE_BUILD_ID_LENGTH];
