// PLATFORM_DATA_PROTOCOL: a sibling driver's platform data block. The driver reads single
// bytes of the block at the offsets below; the block and its other contents are the sibling's.
#pragma once

#include "uefi/base.h"

struct PLATFORM_DATA_PROTOCOL {
  UINT8 *Data;  // the platform data block
};
static_assert(offsetof(PLATFORM_DATA_PROTOCOL, Data) == 0);

// Boot performance ratios (UINT8 each; 0 leaves the ratio unchanged).
constexpr UINTN PLATFORM_DATA_BOOT_RATIO0_OFFSET = 0xDFC;  // EC register 0x46 bit 4 set, no alternate ratio
constexpr UINTN PLATFORM_DATA_BOOT_RATIO1_OFFSET = 0xDFD;  // EC register 0x46 bit 4 clear
constexpr UINTN PLATFORM_DATA_BOOT_RATIO2_OFFSET = 0xDFE;  // the alternate ratio

inline constexpr EFI_GUID gPlatformDataProtocolGuid = {
    0xE6F014AB, 0xCB0E, 0x456E, {0x8A, 0xF7, 0x72, 0x21, 0xED, 0xB7, 0x02, 0xF7}};
