#include "sim/firmware/pool_ledger.h"
#include "sim/emulation/guest_memory.h"
#include "sim/report/symbol_names.h"

#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

namespace sim {
namespace {

std::string SymbolName(void *Frame) {
  // A return address points just past the call; step back into the calling function.
  const std::string Name = SymbolNameAt(static_cast<char *>(Frame) - 1);
  return Name.empty() ? "?" : Name;
}

// The allocating driver function: the first frame that is neither the simulator nor a pool
// helper.
std::string CallerOf(const std::vector<void *> &Frames) {
  for (void *Frame : Frames) {
    const std::string Name = SymbolName(Frame);
    if (Name == "?" || Name == "Allocate" || Name.find("AllocatePool") != std::string::npos ||
        Name.find("AllocateZeroPool") != std::string::npos || Name.find("AllocateCopyPool") != std::string::npos ||
        Name.find("ReallocatePool") != std::string::npos) {
      continue;
    }
    return Name;
  }
  return "?";
}

}  // namespace

PoolLedger::~PoolLedger() {
  for (auto &[Buffer, Block] : Live_) DriverPoolFree(const_cast<VOID *>(Buffer));
}

EFI_STATUS PoolLedger::Allocate(UINTN Size, VOID **Buffer) {
  ++Count_;
  if (FailAll_ || Count_ == FailAt_) return EFI_OUT_OF_RESOURCES;
  void *Memory = DriverPoolAllocate(Size);
  if (Memory == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(Memory, 0xAF, Size);  // pool contents are undefined: never zero by luck
  std::vector<void *> Frames;
  if (RecordCallers) {
    Frames.resize(8);
    Frames.resize(static_cast<size_t>(backtrace(Frames.data(), static_cast<int>(Frames.size()))));
  }
  Live_[Memory] = Block{Size, Count_, false, std::move(Frames)};
  *Buffer = Memory;
  return EFI_SUCCESS;
}

EFI_STATUS PoolLedger::Free(VOID *Buffer) {
  auto It = Live_.find(Buffer);
  if (It == Live_.end()) {
    ++BadFrees_;
    return EFI_INVALID_PARAMETER;
  }
  DriverPoolFree(Buffer);
  Live_.erase(It);
  return EFI_SUCCESS;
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

std::optional<size_t> PoolLedger::BytesFrom(const VOID *Address) const {
  auto It = Live_.upper_bound(Address);
  if (It == Live_.begin()) return std::nullopt;
  --It;
  const auto *Start = static_cast<const uint8_t *>(It->first);
  const auto *At = static_cast<const uint8_t *>(Address);
  if (At - Start >= static_cast<std::ptrdiff_t>(It->second.Size)) return std::nullopt;
  return It->second.Size - static_cast<size_t>(At - Start);
}

std::optional<size_t> PoolLedger::SizeOf(const VOID *Buffer) const {
  auto It = Live_.find(Buffer);
  if (It == Live_.end()) return std::nullopt;
  return It->second.Size;
}

std::string PoolLedger::LeakReport() const {
  std::ostringstream Out;
  for (const auto &[Buffer, Block] : Live_) {
    Out << "  #" << Block.Sequence << " " << Block.Size << " bytes from " << CallerOf(Block.Frames)
        << (Block.Resident ? " (resident)" : "") << "\n";
  }
  return Out.str();
}

}  // namespace sim
