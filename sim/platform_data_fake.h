// A stand-in for the sibling driver behind PLATFORM_DATA_PROTOCOL: a zeroed data block of set
// size with set values, which may change at set simulated times (a sibling that accepts a
// network card after a while). Scenario: {"guid": "gPlatformDataProtocolGuid", "config":
// {"size": 4096, "u8": {"0xDFC": 5}, "u32": {"0x808": 0}, "changes": [{"after_us": 300000,
// "u32": {"0x808": 1}}]}}.
#pragma once

#include <cstdint>
#include <vector>

#include "platform_data.h"

namespace sim {

class Platform;

class PlatformDataFake {
 public:
  PlatformDataFake(Platform &P, size_t Size);
  PLATFORM_DATA_PROTOCOL *Interface() { return &Protocol_; }
  std::vector<uint8_t> &Block() { return Block_; }
  void PutU8(size_t Offset, uint8_t Value);
  void PutU32(size_t Offset, uint32_t Value);
  // Puts Value at Offset once the simulated clock reaches AtUs.
  void PutU32At(uint64_t AtUs, size_t Offset, uint32_t Value);

 private:
  struct Change {
    uint64_t AtUs;
    size_t Offset;
    uint32_t Value;
    bool Done;
  };
  void Follow(uint64_t NowUs);
  PLATFORM_DATA_PROTOCOL Protocol_{};
  std::vector<uint8_t> Block_;
  std::vector<Change> Changes_;
  Platform &P_;
};

// Makes a fake kept by the platform (default block size 4096) and installs it on a new handle.
PlatformDataFake &InstallPlatformData(Platform &P, size_t Size = 4096);

}  // namespace sim
