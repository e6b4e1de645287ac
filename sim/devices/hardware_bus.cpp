/*
 * Routes port, memory-mapped, MSR and CPUID accesses to device callbacks or stored tables, and
 * reports them through Record to OnAccess and the observers. The C functions at the end are the
 * driver's way in; they use the bus given to SetCurrentBus without a null check, so it must be set
 * before the first of them runs. Reads are reported after the device has answered, writes before
 * the device acts.
 */
#include "sim/devices/hardware_bus.h"

#include "hw_access.h"

namespace sim {
namespace {

// Not owned, and null until SetCurrentBus is called.
HardwareBus *gCurrentBus;

// Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. Width 2 gives
// 0xFFFF.
uint64_t AllOnes(unsigned Width) { return Width >= 8 ? ~0ULL : (1ULL << (8 * Width)) - 1; }

const char *OpName(Space S, bool Write) {
  if (S == Space::Io) return Write ? "io_write" : "io_read";
  return Write ? "mmio_write" : "mmio_read";
}

}  // namespace

HardwareBus *CurrentBus() { return gCurrentBus; }
void SetCurrentBus(HardwareBus *Bus) { gCurrentBus = Bus; }

void HardwareBus::Claim(Space S, uint64_t Base, uint64_t Size, HwDevice Device) {
  Claims_.push_back(Claimed{S, Base, Size, std::move(Device)});
}

const HardwareBus::Claimed *HardwareBus::FindClaim(Space S, uint64_t Address) const {
  // Later claims shadow earlier ones, so a test can put a model over a default one.
  for (auto It = Claims_.rbegin(); It != Claims_.rend(); ++It) {
    // Subtracting the base instead of adding the size avoids overflow at the top of the address
    // space. A claim of 4 at 0x1808 matches 0x180B but not 0x180C. Only the first byte of an
    // access is checked, so a wide one may reach past the claim.
    if (It->S == S && Address >= It->Base && Address - It->Base < It->Size) return &*It;
  }
  return nullptr;
}

void HardwareBus::Record(HwAccess Access) {
  // Any recorded access counts as progress, so it restarts the count that Pause checks.
  PausesSinceAccess_ = 0;
  Access.Processor = Current_;
  if (OnAccess) OnAccess(Access);
  // Observers run in the order they were added. One must not remove itself from inside this call,
  // since that would invalidate the loop's iterator.
  for (const auto &[Id, Observer] : Observers_) Observer(Access);
}

uint64_t HardwareBus::AddObserver(std::function<void(const HwAccess &)> Observer) {
  // Ids start at 1 and are not reused, so 0 never names an observer.
  Observers_[NextObserver_] = std::move(Observer);
  return NextObserver_++;
}

void HardwareBus::RemoveObserver(uint64_t Id) { Observers_.erase(Id); }

uint64_t HardwareBus::Read(Space S, uint64_t Address, unsigned Width) {
  // C points into Claims_, so a device's callback must not call Claim: the vector could reallocate
  // and leave the pointer dangling.
  const Claimed *C = FindClaim(S, Address);
  uint64_t Value = AllOnes(Width);
  // A claim without a Read callback answers all ones, just as an unclaimed address does, but is
  // still recorded as claimed.
  if (C != nullptr && C->Device.Read) Value = C->Device.Read(Address - C->Base, Width) & AllOnes(Width);
  Record({OpName(S, false), Address, Width, Value, 0, C != nullptr, C != nullptr && C->Device.Decoded,
          C != nullptr && C->Device.Recorded != nullptr && !*C->Device.Recorded});
  return Value;
}

void HardwareBus::Write(Space S, uint64_t Address, unsigned Width, uint64_t Value) {
  const Claimed *C = FindClaim(S, Address);
  Value &= AllOnes(Width);
  // Reporting first puts the raw access ahead of the events the device records for it, and lets
  // observers finish their work before the device changes state.
  Record({OpName(S, true), Address, Width, Value, 0, C != nullptr, C != nullptr && C->Device.Decoded,
          C != nullptr && C->Device.Recorded != nullptr && !*C->Device.Recorded});
  if (C != nullptr && C->Device.Write) C->Device.Write(Address - C->Base, Width, Value);
}

// Keeps at least one register file so processor 0 stays valid. The current processor is not
// adjusted, so after shrinking below it MSR accesses throw from at().
void HardwareBus::SetProcessorCount(unsigned Count) { Msrs_.resize(Count == 0 ? 1 : Count); }

uint64_t HardwareBus::ReadMsr(uint32_t Index) {
  const uint64_t Value = PeekMsr(Current_, Index);
  Record({"msr_read", Index, 8, Value, 0, true});
  return Value;
}

void HardwareBus::WriteMsr(uint32_t Index, uint64_t Value) {
  Record({"msr_write", Index, 8, Value, 0, true});
  Msrs_.at(Current_)[Index] = Value;
  // Runs after the store, so the callback can correct the value with PokeMsr, which neither
  // records nor calls back.
  if (OnMsrWrite) OnMsrWrite(Current_, Index, Value);
}

uint64_t HardwareBus::PeekMsr(unsigned Processor, uint32_t Index) const {
  const auto &File = Msrs_.at(Processor);
  auto It = File.find(Index);
  // An MSR that was never written reads as 0 instead of raising a fault.
  return It == File.end() ? 0 : It->second;
}

void HardwareBus::PokeMsr(unsigned Processor, uint32_t Index, uint64_t Value) { Msrs_.at(Processor)[Index] = Value; }

void HardwareBus::Pause() {
  // With PauseLimit at 3 the third pause in a row throws. The count is cleared first, so the bus
  // can be used again after the exception is caught.
  if (++PausesSinceAccess_ >= PauseLimit) {
    PausesSinceAccess_ = 0;
    throw EndlessLoop();
  }
}

CpuidResult HardwareBus::Cpuid(uint32_t Leaf) {
  auto It = Cpuid_.find(Leaf);
  // An unknown leaf answers zero in all four registers and is recorded as unclaimed.
  const CpuidResult R = It == Cpuid_.end() ? CpuidResult{} : It->second;
  HwAccess A{"cpuid", Leaf, 4, R.Eax, 0, It != Cpuid_.end()};
  A.Ebx = R.Ebx;
  A.Ecx = R.Ecx;
  A.Edx = R.Edx;
  Record(A);
  return R;
}

}  // namespace sim

// ---- The driver's hardware access functions, routed to the current bus -------------------
using sim::CurrentBus;
using sim::Space;

extern "C" {
// The narrowing casts in these functions lose nothing, because Read has already masked the value
// to the width.
UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(CurrentBus()->Read(Space::Io, Port, 1)); }
UINT16 IoRead16(UINT16 Port) { return static_cast<UINT16>(CurrentBus()->Read(Space::Io, Port, 2)); }
UINT32 IoRead32(UINT16 Port) { return static_cast<UINT32>(CurrentBus()->Read(Space::Io, Port, 4)); }
VOID IoWrite8(UINT16 Port, UINT8 Value) { CurrentBus()->Write(Space::Io, Port, 1, Value); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { CurrentBus()->Write(Space::Io, Port, 2, Value); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { CurrentBus()->Write(Space::Io, Port, 4, Value); }
UINT8 MmioRead8(UINTN Address) { return static_cast<UINT8>(CurrentBus()->Read(Space::Mmio, Address, 1)); }
UINT16 MmioRead16(UINTN Address) { return static_cast<UINT16>(CurrentBus()->Read(Space::Mmio, Address, 2)); }
UINT32 MmioRead32(UINTN Address) { return static_cast<UINT32>(CurrentBus()->Read(Space::Mmio, Address, 4)); }
VOID MmioWrite8(UINTN Address, UINT8 Value) { CurrentBus()->Write(Space::Mmio, Address, 1, Value); }
VOID MmioWrite16(UINTN Address, UINT16 Value) { CurrentBus()->Write(Space::Mmio, Address, 2, Value); }
VOID MmioWrite32(UINTN Address, UINT32 Value) { CurrentBus()->Write(Space::Mmio, Address, 4, Value); }
UINT64 AsmReadMsr64(UINT32 Index) { return CurrentBus()->ReadMsr(Index); }
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) { CurrentBus()->WriteMsr(Index, Value); }
UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  const sim::CpuidResult R = CurrentBus()->Cpuid(Index);
  // Callers may pass null for registers they do not need.
  if (Eax != nullptr) *Eax = R.Eax;
  if (Ebx != nullptr) *Ebx = R.Ebx;
  if (Ecx != nullptr) *Ecx = R.Ecx;
  if (Edx != nullptr) *Edx = R.Edx;
  return Index;
}
VOID CpuPause() { CurrentBus()->Pause(); }
}
