// A stand-in for the sibling driver behind PLATFORM_DATA_PROTOCOL: a zero-filled data block in
// which a test or a scenario sets the bytes it needs. The installation is traced with the three
// boot ratio bytes ("protocol", op "platform_data"), so that a report can name the one chosen.
#pragma once

#include <cstdint>
#include <vector>

#include "platform_data.h"

namespace sim {

class Platform;

class PlatformDataFake {
 public:
  static constexpr size_t kDefaultSize = 0x1000;
  explicit PlatformDataFake(size_t Size = kDefaultSize);
  PlatformDataFake(const PlatformDataFake &) = delete;
  PlatformDataFake &operator=(const PlatformDataFake &) = delete;

  PLATFORM_DATA_PROTOCOL *Interface() { return &Protocol_; }
  void Install(Platform &P);
  std::vector<uint8_t> &Block() { return Block_; }

 private:
  std::vector<uint8_t> Block_;
  PLATFORM_DATA_PROTOCOL Protocol_{};
};

}  // namespace sim
