// Builds a HOB list as earlier boot phases hand it to DXE: the PHIT HOB with its boot mode
// first, then GUID HOBs (or raw ones, for malformed lists), then the end-of-list HOB.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/emulation/guarded_bytes.h"
#include "uefi/base.h"

namespace sim {

class HobBuilder {
 public:
  explicit HobBuilder(UINT32 BootMode = 0);
  HobBuilder &SetBootMode(UINT32 BootMode);
  // A GUID extension HOB; its length is 24 + data, rounded up to 8 as the PI rules ask.
  HobBuilder &AddGuidHob(const EFI_GUID &Name, const std::vector<uint8_t> &Data);
  // Any bytes, taken as they are: for HOBs of other types and for malformed lists.
  HobBuilder &AddRaw(const std::vector<uint8_t> &Bytes);
  // A capsule HOB for Bytes, held in simulated memory that stays put for the builder's life;
  // its BaseAddress is that memory's host address and its Length the number of bytes. Returns
  // the address. The memory is exactly as long as the capsule, so that any read past its end
  // is caught (sim/emulation/guarded_bytes.h).
  const uint8_t *AddCapsule(const std::vector<uint8_t> &Bytes);
  // The address of the first capsule AddCapsule placed, or 0: for offsets into it in reports.
  uint64_t FirstCapsuleBase() const {
    return CapsuleMemory_.empty() ? 0 : reinterpret_cast<uint64_t>(CapsuleMemory_.front()->data());
  }
  // A capsule HOB with the given BaseAddress and Length, for HOBs that lie about their memory.
  HobBuilder &AddCapsuleHob(uint64_t BaseAddress, uint64_t Length);
  // The list, ended by the end-of-list HOB, in 8-byte-aligned memory of exactly its length that
  // stays put until the next Build (sim/emulation/guarded_bytes.h).
  const VOID *Build();
  UINT32 BootMode() const { return BootMode_; }

 private:
  UINT32 BootMode_;
  std::vector<std::vector<uint8_t>> Hobs_;
  std::shared_ptr<GuardedBytes> List_;
  std::vector<std::shared_ptr<GuardedBytes>> CapsuleMemory_;
};

}  // namespace sim
