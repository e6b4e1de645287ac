/*
 * Hands out pool buffers to driver code and keeps a record of each live one, keyed by its start
 * address in an ordered map, so that frees, address queries and leak reports can be answered from
 * the same data. Allocation fills the buffer and lays guard bytes behind it; freeing, or a scan of
 * the live buffers, compares those bytes with the fill value. A freed buffer moves from the live
 * map to a bounded memory of recent frees, which tells a double free from a stray pointer. Under
 * AddressSanitizer the guard must be unpoisoned before it is read and poisoned again if the buffer
 * stays live.
 */
#include "sim/firmware/pool_ledger.h"
#include "sim/emulation/guest_memory.h"
#include "sim/trace/symbol_names.h"

#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// Clang answers through __has_feature, GCC through this macro. The __has_feature test above is
// nested because a preprocessor without it could not parse the call, even behind a defined() in
// the same condition.
#define SIM_POOL_ASAN 1
#endif
#ifdef SIM_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace sim {
namespace {

std::string SymbolName(void *Frame) {
  // A return address points just past the call; step back into the calling function.
  const std::string Name = SymbolNameAt(static_cast<char *>(Frame) - 1);
  // CallerOf relies on "?" to skip a frame without a symbol.
  return Name.empty() ? "?" : Name;
}

// The allocating driver function: the first frame that is neither the simulator nor a pool
// helper.
std::string CallerOf(const std::vector<void *> &Frames) {
  // Frames run from the innermost call outwards, so the first name that passes the filter is the
  // nearest driver function. With no frames recorded the answer is "?".
  for (void *Frame : Frames) {
    const std::string Name = SymbolName(Frame);
    if (Name == "?" || Name == "Allocate" || Name.find("AllocatePool") != std::string::npos ||
        Name.find("AllocateZeroPool") != std::string::npos || Name.find("AllocateCopyPool") != std::string::npos ||
        Name.find("ReallocatePool") != std::string::npos || Name.find("LocateHandleBuffer") != std::string::npos) {
      continue;
    }
    return Name;
  }
  return "?";
}

// The guard bytes behind a buffer are off limits to the driver; under AddressSanitizer they
// are poisoned, and made readable again only while the pool itself looks at them.
void HideGuard(const VOID *Buffer, size_t Size) {
#ifdef SIM_POOL_ASAN
  ASAN_POISON_MEMORY_REGION(static_cast<const uint8_t *>(Buffer) + Size, PoolLedger::kGuardBytes);
#else
  (void)Buffer;
  (void)Size;
#endif
}
void ShowGuard(const VOID *Buffer, size_t Size) {
#ifdef SIM_POOL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(static_cast<const uint8_t *>(Buffer) + Size, PoolLedger::kGuardBytes);
#else
  (void)Buffer;
  (void)Size;
#endif
}

}  // namespace

// Gives back what is still live, unpoisoning each guard first so that no memory returns to the
// allocator marked off limits.
PoolLedger::~PoolLedger() {
  for (auto &[Buffer, Block] : Live_) {
    ShowGuard(Buffer, Block.Size);
    DriverPoolFree(const_cast<VOID *>(Buffer));
  }
}

EFI_STATUS PoolLedger::Allocate(UINTN Size, VOID **Buffer) {
  // Failed attempts are counted too, so sequence numbers may have gaps. After 5 allocations
  // FailNth(1) sets FailAt_ to 6, and the next call raises Count_ to 6 and fails. Since Count_ is
  // at least 1 here, a FailAt_ of 0 matches no call.
  ++Count_;
  if (FailAll_ || Count_ == FailAt_) return EFI_OUT_OF_RESOURCES;
  void *Memory = DriverPoolAllocate(Size + kGuardBytes);
  if (Memory == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(Memory, 0xAF, Size);  // pool contents are undefined: never zero by luck
  // The guard has to be written before HideGuard poisons it.
  std::memset(static_cast<uint8_t *>(Memory) + Size, kGuardByte, kGuardBytes);
  HideGuard(Memory, Size);
  std::vector<void *> Frames;
  if (RecordCallers) {
    Frames.resize(8);
    // backtrace fills at most 8 entries and returns how many it found; the second resize drops the
    // unused ones.
    Frames.resize(static_cast<size_t>(backtrace(Frames.data(), static_cast<int>(Frames.size()))));
  }
  // The address is live again, so its earlier free is forgotten. Its pair in FreedOrder_ stays
  // behind and is sorted out by sequence number in Free.
  Freed_.erase(Memory);
  Live_[Memory] = Block{Size, Count_, false, std::move(Frames)};
  *Buffer = Memory;
  return EFI_SUCCESS;
}

std::string PoolLedger::Describe(const Block &B) const {
  return "buffer #" + std::to_string(B.Sequence) + " of " + std::to_string(B.Size) + " bytes from " + CallerOf(B.Frames);
}

// The guard must have been made readable with ShowGuard. The result counts from the end of the
// buffer: for a Size of 10, a changed byte at offset 12 gives 2.
std::optional<size_t> PoolLedger::GuardDamage(const VOID *Buffer, size_t Size) {
  const auto *Guard = static_cast<const uint8_t *>(Buffer) + Size;
  for (size_t I = 0; I < kGuardBytes; ++I) {
    if (Guard[I] != kGuardByte) return I;
  }
  return std::nullopt;
}

EFI_STATUS PoolLedger::Free(VOID *Buffer, std::string *Problem) {
  if (Problem != nullptr) Problem->clear();
  auto It = Live_.find(Buffer);
  // Only an exact start address is found in Live_, so NULL and pointers into a buffer end up here
  // as well.
  if (It == Live_.end()) {
    ++BadFrees_;
    if (Problem != nullptr) {
      // The order decides the wording: a remembered freed address is called a double free even if
      // a newer, larger buffer now covers it.
      if (Buffer == nullptr) {
        *Problem = "FreePool(NULL)";
      } else if (auto F = Freed_.find(Buffer); F != Freed_.end()) {
        *Problem = "double free of a buffer of " + std::to_string(F->second.Size) + " bytes from " + F->second.Allocator +
                   ", freed already";
      } else if (const VOID *Start = StartOf(Buffer); Start != nullptr) {
        const Block &B = Live_.at(Start);
        *Problem = "FreePool of a pointer " +
                   std::to_string(static_cast<const uint8_t *>(Buffer) - static_cast<const uint8_t *>(Start)) +
                   " bytes into " + Describe(B) + ", not its start";
      } else {
        *Problem = "FreePool of a pointer the pool never handed out";
      }
    }
    return EFI_INVALID_PARAMETER;
  }
  const Block &B = It->second;
  ShowGuard(Buffer, B.Size);
  // Damage does not make the free fail; it only fills Problem. A buffer that DamagedGuards has
  // already reported is not reported again.
  if (const auto At = GuardDamage(Buffer, B.Size); At && !B.GuardReported && Problem != nullptr) {
    *Problem = "write past the end of " + Describe(B) + " (guard byte " + std::to_string(*At) + " changed), found at FreePool";
  }
  // B refers into the Live_ entry, so this must come before that entry is erased.
  Freed_[Buffer] = Freed{B.Size, CallerOf(B.Frames), ++Frees_};
  FreedOrder_.emplace_back(Buffer, Frees_);
  // Each entry in Freed_ has a pair with its sequence number in the queue, so bounding the queue
  // bounds the map. Say an address was freed as number 5, reused, and freed again as number 9:
  // when the pair with 5 drops out, the map holds 9 and the entry stays until the pair with 9
  // leaves.
  if (FreedOrder_.size() > kFreedRemembered) {
    const auto [Oldest, Sequence] = FreedOrder_.front();
    FreedOrder_.pop_front();
    // Unless the memory came back and was freed again since.
    if (auto F = Freed_.find(Oldest); F != Freed_.end() && F->second.Sequence == Sequence) Freed_.erase(F);
  }
  DriverPoolFree(Buffer);
  Live_.erase(It);
  return EFI_SUCCESS;
}

std::vector<std::string> PoolLedger::DamagedGuards() {
  std::vector<std::string> Out;
  for (auto &[Buffer, B] : Live_) {
    // A reported buffer is skipped before its guard is unpoisoned, so it stays hidden without
    // further work.
    if (B.GuardReported) continue;
    ShowGuard(Buffer, B.Size);
    if (const auto At = GuardDamage(Buffer, B.Size)) {
      B.GuardReported = true;
      Out.push_back("write past the end of " + Describe(B) + " (guard byte " + std::to_string(*At) + " changed)");
    }
    HideGuard(Buffer, B.Size);
  }
  return Out;
}

void PoolLedger::MarkResident(const VOID *Buffer) {
  auto It = Live_.find(Buffer);
  if (It != Live_.end()) It->second.Resident = true;
}

size_t PoolLedger::OutstandingNotResident() const {
  size_t N = 0;
  for (const auto &[Buffer, Block] : Live_) N += Block.Resident ? 0 : 1;
  return N;
}

const VOID *PoolLedger::StartOf(const VOID *Address) const {
  // upper_bound finds the first buffer that starts after Address, so the one before it is the only
  // candidate. If there is none before it, Address lies below every live buffer or the map is
  // empty.
  auto It = Live_.upper_bound(Address);
  if (It == Live_.begin()) return nullptr;
  --It;
  const auto *Start = static_cast<const uint8_t *>(It->first);
  const auto *At = static_cast<const uint8_t *>(Address);
  // The guard does not belong to the buffer: with a start of 0x1000 and a Size of 0x20, 0x101F is
  // inside and 0x1020 is not. A buffer of size 0 holds no address, not even its own start.
  if (At - Start >= static_cast<std::ptrdiff_t>(It->second.Size)) return nullptr;
  return It->first;
}

std::optional<size_t> PoolLedger::BytesFrom(const VOID *Address) const {
  const VOID *Start = StartOf(Address);
  if (Start == nullptr) return std::nullopt;
  // An address 8 bytes into a buffer of 32 gives 24. StartOf has excluded the end, so the result
  // is at least 1.
  return Live_.at(Start).Size - static_cast<size_t>(static_cast<const uint8_t *>(Address) - static_cast<const uint8_t *>(Start));
}

// Unlike BytesFrom, this needs the exact start; the size is the one asked for, without the guard.
std::optional<size_t> PoolLedger::SizeOf(const VOID *Buffer) const {
  auto It = Live_.find(Buffer);
  if (It == Live_.end()) return std::nullopt;
  return It->second.Size;
}

std::string PoolLedger::LeakReport() const {
  std::ostringstream Out;
  // Lines come in address order, not in order of allocation; the sequence number tells the latter.
  // Frames are turned into names here, not when the buffer is allocated.
  for (const auto &[Buffer, Block] : Live_) {
    Out << "  #" << Block.Sequence << " " << Block.Size << " bytes from " << CallerOf(Block.Frames)
        << (Block.Resident ? " (resident)" : "") << "\n";
  }
  return Out.str();
}

}  // namespace sim
