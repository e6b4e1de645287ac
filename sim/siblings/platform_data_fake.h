// A stand-in for the sibling driver behind PLATFORM_DATA_PROTOCOL: a zeroed data block of set
// size with set values (the boot ratio bytes by name, other bytes by offset), which may change
// at set simulated times (a sibling that accepts a network card after a while). Scenario:
//   {"guid": "gPlatformDataProtocolGuid", "config": {"size": 4096, "BootRatio0": "0x20",
//    "u8": {"0xDFC": 5}, "u32": {"0x808": 0}, "changes": [{"after_us": 300000, "u32": {"0x808": 1}}]}}
// ("bytes" is accepted as another name of "u8"). The installation is traced with the three
// boot ratio bytes ("protocol", op "platform_data"), so that a report can name the one chosen.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform_data.h"
#include "sim/emulation/guarded_bytes.h"

namespace sim {

class Platform;

class PlatformDataFake {
 public:
  static constexpr size_t kDefaultSize = 0x1000;
  explicit PlatformDataFake(Platform &P, size_t Size = kDefaultSize);
  PlatformDataFake(const PlatformDataFake &) = delete;
  PlatformDataFake &operator=(const PlatformDataFake &) = delete;

  PLATFORM_DATA_PROTOCOL *Interface() { return &Protocol_; }
  GuardedBytes &Block() { return Block_; }
  void PutU8(size_t Offset, uint8_t Value);
  void PutU32(size_t Offset, uint32_t Value);
  // Puts Value at Offset once the simulated clock reaches AtUs.
  void PutU32At(uint64_t AtUs, size_t Offset, uint32_t Value);
  // Installs the protocol on a new handle of the platform the fake was made for.
  void Install();

 private:
  struct Change {
    uint64_t AtUs;
    size_t Offset;
    uint32_t Value;
    bool Done;
  };
  void Follow(uint64_t NowUs);
  PLATFORM_DATA_PROTOCOL Protocol_{};
  GuardedBytes Block_;  // the driver reads it at offsets of its own
  std::vector<Change> Changes_;
  Platform &P_;
};

// Makes a fake kept by the platform and installs it on a new handle.
PlatformDataFake &InstallPlatformData(Platform &P, size_t Size = PlatformDataFake::kDefaultSize);

// What a scenario sets: the block's size, bytes and 32-bit words put before the driver starts,
// and words the platform data driver changes later.
struct PlatformDataSettings {
  size_t Size = PlatformDataFake::kDefaultSize;
  std::map<size_t, uint8_t> Bytes;
  std::map<size_t, uint32_t> Words;
  struct Change {
    uint64_t AtUs = 0;
    std::map<size_t, uint32_t> Words;
  };
  std::vector<Change> Changes;
};
// Makes the fake with Settings, keeps it and installs it.
PlatformDataFake &InstallPlatformData(Platform &P, const PlatformDataSettings &Settings);

// The bytes of the block the trace names (the boot ratios).
struct PlatformDataNamedByte {
  const char *Name;
  size_t Offset;
};
std::span<const PlatformDataNamedByte> PlatformDataNamedBytes();

}  // namespace sim
