/*
 * Each object owns one block from SimulatorObjectAllocate; a move hands it on and leaves the
 * source empty, so it is freed once.
 */
#include "sim/emulation/guarded_bytes.h"

#include <cstring>
#include <new>
#include <utility>

#include "sim/emulation/guest_memory.h"

namespace sim {

GuardedBytes::GuardedBytes(size_t Size) : Data_(static_cast<uint8_t *>(SimulatorObjectAllocate(Size))), Size_(Size) {
  if (Data_ == nullptr) throw std::bad_alloc();
  std::memset(Data_, 0, Size);
}

GuardedBytes::GuardedBytes(std::span<const uint8_t> Bytes) : GuardedBytes(Bytes.size()) {
  // An empty span may hold a null pointer, which memcpy must not get.
  if (!Bytes.empty()) std::memcpy(Data_, Bytes.data(), Bytes.size());
}

GuardedBytes::~GuardedBytes() {
  if (Data_ != nullptr) SimulatorObjectFree(Data_);
}

GuardedBytes::GuardedBytes(GuardedBytes &&Other) noexcept
    : Data_(std::exchange(Other.Data_, nullptr)), Size_(std::exchange(Other.Size_, 0)) {}

GuardedBytes &GuardedBytes::operator=(GuardedBytes &&Other) noexcept {
  // Without this test, moving an object to itself would free its own bytes.
  if (this != &Other) {
    if (Data_ != nullptr) SimulatorObjectFree(Data_);
    Data_ = std::exchange(Other.Data_, nullptr);
    Size_ = std::exchange(Other.Size_, 0);
  }
  return *this;
}

}  // namespace sim
