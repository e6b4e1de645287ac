// One bus for I/O ports, MMIO and MSRs/CPUID. Device models claim ranges; an unclaimed read
// returns all ones, as on a real bus, and an unclaimed write goes nowhere. Every access is
// recorded. MSRs and CPUID are per processor: the bus routes them to the processor that runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

enum class Space { Io, Mmio };

struct HwAccess {
  std::string Op;  // "io_read", "io_write", "mmio_read", "mmio_write", "msr_read", "msr_write", "cpuid"
  uint64_t Address = 0;
  unsigned Width = 0;  // bytes
  uint64_t Value = 0;
  unsigned Processor = 0;
  bool Claimed = false;
  bool Decoded = false;  // the claiming model records what the access meant
  bool Unrecorded = false;  // the claiming model asked to keep it out of the trace
  // CPUID: what the leaf answered in EBX, ECX and EDX (Value holds EAX).
  uint32_t Ebx = 0, Ecx = 0, Edx = 0;
};

// A device model's view of its range: Offset is from the start of the claim.
struct HwDevice {
  std::string Name;
  std::function<uint64_t(uint64_t Offset, unsigned Width)> Read;
  std::function<void(uint64_t Offset, unsigned Width, uint64_t Value)> Write;
  // The model records what its accesses mean (trace events of its own), so a report may leave
  // the raw accesses out.
  bool Decoded = false;
  // When set, the trace records the raw accesses only while *Recorded is true (a model whose
  // own events summarise thousands of identical reads).
  const bool *Recorded = nullptr;
};

// Thrown where the driver has stopped the boot (a wait that never ends): whoever runs the boot
// catches it and ends the boot as stopped. Any other exception out of a boot is the
// simulator's own failure.
struct BootStopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown by CpuPause when the driver spins without touching the bus any more: the driver has
// stopped the boot in an endless loop.
struct EndlessLoop : BootStopped {
  EndlessLoop() : BootStopped("the driver stopped the boot in an endless loop") {}
};

struct CpuidResult {
  uint32_t Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
};

class HardwareBus {
 public:
  void Claim(Space S, uint64_t Base, uint64_t Size, HwDevice Device);
  uint64_t Read(Space S, uint64_t Address, unsigned Width);
  void Write(Space S, uint64_t Address, unsigned Width, uint64_t Value);

  // Processors: each has its own MSR file; processor 0 is the boot processor.
  void SetProcessorCount(unsigned Count);
  unsigned ProcessorCount() const { return static_cast<unsigned>(Msrs_.size()); }
  void SetCurrentProcessor(unsigned Index) { Current_ = Index; }
  unsigned CurrentProcessor() const { return Current_; }
  uint64_t ReadMsr(uint32_t Index);
  void WriteMsr(uint32_t Index, uint64_t Value);
  uint64_t PeekMsr(unsigned Processor, uint32_t Index) const;
  void PokeMsr(unsigned Processor, uint32_t Index, uint64_t Value);
  // Callback on a write to an MSR (any processor), e.g. to model read-only bits.
  std::function<void(unsigned Processor, uint32_t Index, uint64_t Value)> OnMsrWrite;

  void SetCpuid(uint32_t Leaf, CpuidResult Result) { Cpuid_[Leaf] = Result; }
  CpuidResult Cpuid(uint32_t Leaf);

  std::function<void(const HwAccess &)> OnAccess;
  // Device models that want to see every access (after it happened); returns an id for
  // RemoveObserver.
  uint64_t AddObserver(std::function<void(const HwAccess &)> Observer);
  void RemoveObserver(uint64_t Id);

  // One CpuPause. PauseLimit pauses in a row without a bus access in between throw EndlessLoop.
  void Pause();
  uint64_t PauseLimit = 1000000;

 private:
  struct Claimed {
    Space S;
    uint64_t Base;
    uint64_t Size;
    HwDevice Device;
  };
  const Claimed *FindClaim(Space S, uint64_t Address) const;
  void Record(HwAccess Access);

  std::vector<Claimed> Claims_;
  std::vector<std::map<uint32_t, uint64_t>> Msrs_ = std::vector<std::map<uint32_t, uint64_t>>(1);
  unsigned Current_ = 0;
  uint64_t NextObserver_ = 1;
  std::map<uint64_t, std::function<void(const HwAccess &)>> Observers_;
  std::map<uint32_t, CpuidResult> Cpuid_;
  uint64_t PausesSinceAccess_ = 0;
};

// The bus the driver's hardware access functions reach on the host.
HardwareBus *CurrentBus();
void SetCurrentBus(HardwareBus *Bus);

}  // namespace sim
