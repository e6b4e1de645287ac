// The boot-services pool: every allocation tagged with the driver function that asked for it,
// a leak report, failure injection, and the checks a strict pool makes: FreePool of a pointer
// that is not the start of a live buffer (inside one, freed already, never handed out) and a
// write past a buffer's end, found in the guard bytes behind every buffer when it is freed and
// at the end of the boot. Under AddressSanitizer the guard bytes are also poisoned, so that a
// read past the end is reported where it happens.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "uefi/base.h"

namespace sim {

class PoolLedger {
 public:
  // Bytes of guard behind every buffer, and the value they hold while nobody wrote there.
  static constexpr size_t kGuardBytes = 16;
  static constexpr uint8_t kGuardByte = 0xD7;

  ~PoolLedger();
  // EFI_OUT_OF_RESOURCES when an injected failure hits, else a fresh buffer in *Buffer.
  EFI_STATUS Allocate(UINTN Size, VOID **Buffer);
  // EFI_INVALID_PARAMETER for a pointer that is not the start of a live buffer (counted as a
  // bad free). Problem, when given, receives what was wrong ("" when nothing was): the bad
  // pointer, or a freed buffer whose guard bytes were written.
  EFI_STATUS Free(VOID *Buffer, std::string *Problem = nullptr);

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
  // The start of the live buffer that holds Address, or nullptr.
  const VOID *StartOf(const VOID *Address) const;
  // One line per live buffer: size and the driver function that allocated it.
  std::string LeakReport() const;
  // Live buffers whose guard bytes were written since the last look, one line each; each
  // damaged buffer is reported once.
  std::vector<std::string> DamagedGuards();

 private:
  struct Block {
    size_t Size;
    uint64_t Sequence;
    bool Resident;
    std::vector<void *> Frames;
    bool GuardReported = false;
  };
  struct Freed {
    size_t Size;
    std::string Allocator;
    uint64_t Sequence;  // of the FreePool, to match FreedOrder_
  };
  std::string Describe(const Block &B) const;
  // Where the first written guard byte is, or nullopt when the guard is intact.
  static std::optional<size_t> GuardDamage(const VOID *Buffer, size_t Size);

  std::map<const VOID *, Block> Live_;
  // The starts of the last kFreedRemembered freed buffers, until the memory comes back, to name
  // a double free. Bounded, so that a long run (a fuzz target's) frees as much as it allocates;
  // an older buffer freed again is still refused, as a pointer the pool never handed out.
  static constexpr size_t kFreedRemembered = 1024;
  std::map<const VOID *, Freed> Freed_;
  std::deque<std::pair<const VOID *, uint64_t>> FreedOrder_;  // oldest first
  uint64_t Frees_ = 0;
  uint64_t Count_ = 0;
  uint64_t FailAt_ = 0;
  bool FailAll_ = false;
  uint64_t BadFrees_ = 0;
};

}  // namespace sim
