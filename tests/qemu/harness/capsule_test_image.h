// The BIOS image of the harness's test capsule: 0x900000 bytes, all zero but the image
// information record at 0x8EFE00 (version '5' '3', release letter 'W', image flags 0x1), and
// the SHA-256 digest of exactly those bytes, which the stand-in signature service yields and
// the policy expects. The digest is written out rather than computed by the harness, so that
// the driver's own hash is checked against a value it did not produce; a host test
// (tests/qemu/capsule_test_image_test.cpp) recomputes it with OpenSSL from the same layout.
#pragma once

#include "uefi/base.h"

namespace hook_harness {

constexpr UINTN kTestImageSize = 0x900000;
constexpr UINT8 kTestImageVersionHigh = '5';
constexpr UINT8 kTestImageVersionLow = '3';
constexpr UINT8 kTestImageReleaseLetter = 'W';
constexpr UINT32 kTestImageFlags = 0x1;

constexpr UINT8 kTestImageDigest[32] = {0x99, 0x36, 0x3C, 0x8B, 0x99, 0xF1, 0x30, 0x1D, 0xC9, 0xB9, 0xD3,
                                        0x89, 0x3C, 0x6C, 0x62, 0x51, 0x28, 0xD5, 0x25, 0xD9, 0xC5, 0x7F,
                                        0xA4, 0x0A, 0xBA, 0x42, 0xF9, 0x29, 0xE4, 0xC1, 0x24, 0x33};

}  // namespace hook_harness
