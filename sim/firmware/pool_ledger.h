// The boot-services pool: every allocation tagged with the driver function that asked for it,
// a leak report, and failure injection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "uefi/base.h"

namespace sim {

class PoolLedger {
 public:
  ~PoolLedger();
  // EFI_OUT_OF_RESOURCES when an injected failure hits, else a fresh buffer in *Buffer.
  EFI_STATUS Allocate(UINTN Size, VOID **Buffer);
  // EFI_INVALID_PARAMETER for a pointer the pool never handed out (recorded as a bad free).
  EFI_STATUS Free(VOID *Buffer);

  // The Nth allocation from now (1 = the next) fails; 0 turns injection off.
  void FailNth(uint64_t N) { FailAt_ = N == 0 ? 0 : Count_ + N; }
  // Every allocation from now on fails, until FailNone.
  void FailAll(bool Fail) { FailAll_ = Fail; }
  // Whether each allocation keeps a backtrace for the leak report (fuzzers turn it off: it is
  // most of an allocation's cost).
  bool RecordCallers = true;

  size_t Outstanding() const { return Live_.size(); }
  // Buffers that may stay allocated to the end of boot (records the driver keeps for good).
  void MarkResident(const VOID *Buffer);
  size_t OutstandingNotResident() const;
  uint64_t Allocations() const { return Count_; }
  uint64_t BadFrees() const { return BadFrees_; }
  std::optional<size_t> SizeOf(const VOID *Buffer) const;
  // Bytes from Address to the end of the live buffer that holds it; nullopt outside the pool.
  std::optional<size_t> BytesFrom(const VOID *Address) const;
  // One line per live buffer: size and the driver function that allocated it.
  std::string LeakReport() const;

 private:
  struct Block {
    size_t Size;
    uint64_t Sequence;
    bool Resident;
    std::vector<void *> Frames;
  };
  std::map<const VOID *, Block> Live_;
  uint64_t Count_ = 0;
  uint64_t FailAt_ = 0;
  bool FailAll_ = false;
  uint64_t BadFrees_ = 0;
};

}  // namespace sim
