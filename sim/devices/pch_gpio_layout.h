// The GPIO group layout of the two PCH series as the hardware models place their registers:
// for each group its community's sideband port, the ownership, TX-lock and pad configuration
// bases and the pad count. Kept apart from the driver's own tables on purpose, so that a
// wrong value on either side shows up as an access to the wrong register.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

struct GpioGroupLayout {
  const char *Name;
  uint8_t Port;
  uint16_t OwnershipBase;  // 4 bits per pad, 8 pads per register
  uint16_t TxLockBase;     // 1 bit per pad, 32 pads per register, registers 8 bytes apart
  uint16_t PadConfigBase;  // 16 bytes per pad
  uint16_t PadCount;
};

// Series 2 (masked LPC device id 0x9D80) has layout B; series 1 and anything else layout A.
const std::vector<GpioGroupLayout> &GpioLayout(bool SeriesB);
// The chipset id in the pad ids of a layout: 4 for B, 3 for A.
inline uint8_t GpioChipsetId(bool SeriesB) { return SeriesB ? 4 : 3; }

}  // namespace sim
