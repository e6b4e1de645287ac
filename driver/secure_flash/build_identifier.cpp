// The build identifier compiled into this image.
#include "secure_flash/build_identifier.h"
#include "keep_symbol.h"

#ifndef FIRMWARE_BUILD_ID
#error "FIRMWARE_BUILD_ID (eight characters) is set by the build"
#endif

static_assert(sizeof(FIRMWARE_BUILD_ID) == FIRMWARE_BUILD_ID_LENGTH, "FIRMWARE_BUILD_ID must have eight characters");

// Eight characters and a space; no terminating NUL is kept.
KEEP_SYMBOL FIRMWARE_BUILD_ID_STORAGE CHAR8 mFirmwareBuildId[FIRMWARE_BUILD_ID_LENGTH] = {
    FIRMWARE_BUILD_ID[0], FIRMWARE_BUILD_ID[1], FIRMWARE_BUILD_ID[2], FIRMWARE_BUILD_ID[3],
    FIRMWARE_BUILD_ID[4], FIRMWARE_BUILD_ID[5], FIRMWARE_BUILD_ID[6], FIRMWARE_BUILD_ID[7], ' '};
