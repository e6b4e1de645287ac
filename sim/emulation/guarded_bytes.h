// The bytes of an object the simulator makes for the driver to read by lengths the driver
// cannot check against anything (the HOB list, a capsule in memory, the memory type statistics
// table, a sibling's data block): exactly as long as the object, so that a read past its end is
// caught where it happens, by the address sanitizer in the host build and as a fault of the
// emulated processor with a driver image (sim/emulation/guest_memory.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

class GuardedBytes {
 public:
  GuardedBytes() = default;
  // Size zero bytes; throws std::bad_alloc when no memory is left for it.
  explicit GuardedBytes(size_t Size);
  // A copy of Bytes.
  explicit GuardedBytes(std::span<const uint8_t> Bytes);
  ~GuardedBytes();
  GuardedBytes(GuardedBytes &&Other) noexcept;
  GuardedBytes &operator=(GuardedBytes &&Other) noexcept;
  GuardedBytes(const GuardedBytes &) = delete;
  GuardedBytes &operator=(const GuardedBytes &) = delete;

  uint8_t *data() { return Data_; }
  const uint8_t *data() const { return Data_; }
  size_t size() const { return Size_; }
  bool empty() const { return Size_ == 0; }
  std::span<const uint8_t> bytes() const { return {Data_, Size_}; }
  uint8_t &operator[](size_t I) { return Data_[I]; }
  uint8_t operator[](size_t I) const { return Data_[I]; }

 private:
  uint8_t *Data_ = nullptr;
  size_t Size_ = 0;
};

}  // namespace sim
