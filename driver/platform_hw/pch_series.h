// Which PCH the platform runs on, from the LPC bridge's device id (bus 0, device 31,
// function 0, register 0x02, 16 bits) masked with 0xFFE0.
#pragma once

#include "uefi/base.h"

constexpr UINT8 PCH_SERIES_1 = 1;  // masked device id 0xA300
constexpr UINT8 PCH_SERIES_2 = 2;  // masked device id 0x9D80
constexpr UINT8 PCH_SERIES_UNKNOWN = 0xFF;

// 1, 2 or 0xFF. A determined series is kept for the life of the driver; while it is not
// determined, every call reads the device id again.
UINT8 PchGetSeries();

// The chipset id that pad ids carry in bits 31-24: 4 on series 2, 3 otherwise.
UINT8 PchGpioChipsetId(UINT8 Series);
// The number of PCH root ports: 16 on series 2, 24 otherwise.
UINTN PchRootPortCount(UINT8 Series);
