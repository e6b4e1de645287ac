// The processor for a driver image: Debian's Unicorn engine running the image's x64 code in
// guest memory (sim/emulation/guest_memory.h), with everything the code does outside that
// memory brought to the simulator:
//   - a call to an address that is one of the simulator's functions (a service table slot, a
//     sibling protocol member) is a call out: the Microsoft-ABI arguments are taken from RCX,
//     RDX, R8, R9 and the stack, the function runs on the host, and its result goes to RAX;
//   - IN and OUT, reads and writes in the hardware window and CPUID reach the hardware bus;
//     RDMSR and WRMSR, which the engine lets neither be hooked nor fault, are caught where
//     they stand in the code and served from the bus too, for the processor the bus says runs;
//     PAUSE counts as the host build's CpuPause does;
//   - anything else (an unmapped or protected access, an invalid instruction, a processor
//     exception) is a GuestFault.
// Calls into the image nest as the calls do: a call out may call the image again (a
// notification that runs when a service lowers the TPL), on the same stack below the caller.
// An exception thrown by the simulator while it serves the image (ResetSystem ending the
// boot, an endless loop) stops the emulation and comes out of Call unchanged.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/emulation/guest_memory.h"

struct uc_struct;

namespace sim {

struct GuestFault : std::runtime_error {
  GuestFault(const std::string &What, int Signal) : std::runtime_error(What), Signal(Signal) {}
  int Signal;  // what the host build's process would have died of (SIGSEGV, SIGILL, SIGFPE, SIGTRAP)
};

class CpuEmulator final : public GuestPageListener {
 public:
  CpuEmulator();
  ~CpuEmulator();
  CpuEmulator(const CpuEmulator &) = delete;
  CpuEmulator &operator=(const CpuEmulator &) = delete;

  // Guest memory at Address (its own host address) becomes reachable.
  void Map(uint64_t Address, uint64_t Size, bool Write, bool Execute);
  void Unmap(uint64_t Address, uint64_t Size);
  // Reads and writes of [Base, Base + Size) go to the hardware bus as MMIO.
  void MapHardwareWindow(uint64_t Base, uint64_t Size);
  // Serves every RDMSR, WRMSR and PAUSE in the code at [Address, Address + Size) from the bus,
  // wherever it stands (inside the image's MSR functions or inlined elsewhere): each place
  // whose bytes spell one is watched, and only those where an instruction starts are reached.
  void CatchInstructionsIn(uint64_t Address, uint64_t Size);
  // OnReturn gets RAX each time the function at Address returns.
  void ProbeReturns(uint64_t Address, std::function<void(uint64_t Rax)> OnReturn);

  // The host addresses the image may call: the simulator's functions.
  std::function<bool(uint64_t Address)> IsHostFunction;
  // A name for a guest code address, for fault messages.
  std::function<std::string(uint64_t Address)> Describe;

  // Runs the function at Function with Args (Microsoft ABI) until it returns; its RAX.
  uint64_t Call(uint64_t Function, std::span<const uint64_t> Args);
  // The return address in the image of the call out running now (innermost), or 0.
  uint64_t CallOutReturnAddress() const { return CallOuts_.empty() ? 0 : CallOuts_.back(); }
  // Calls into the image and calls out of it so far.
  uint64_t CallsIn() const { return CallsIn_; }
  uint64_t CallsOut() const { return CallsOutCount_; }

  void PoolPagesMapped(uint64_t Address, uint64_t Size) override { Map(Address, Size, true, false); }
  void PoolPagesUnmapped(uint64_t Address, uint64_t Size) override { Unmap(Address, Size); }

 private:
  struct Probe {
    uint64_t Function;
    std::function<void(uint64_t)> OnReturn;
  };
  struct ActiveProbe {
    uint64_t ReturnAddress;
    size_t Probe;
  };
  struct FaultInfo {
    bool Memory = false;
    int Type = 0;
    uint64_t Address = 0;
    int Size = 0;
    bool Interrupt = false;
    uint32_t Number = 0;
  };

  uint64_t Reg(int Id) const;
  void SetReg(int Id, uint64_t Value);
  void Run(uint64_t Pc);
  void CallOut(uint64_t Function);
  [[noreturn]] void Fault(int Error, uint64_t Pc);
  // Runs Body for a hook; an exception stops the emulation and is rethrown after it.
  template <typename F>
  auto Guarded(F Body, decltype(Body()) Otherwise) -> decltype(Body());

  static uint32_t OnIn(uc_struct *, uint32_t Port, int Size, void *Self);
  static void OnOut(uc_struct *, uint32_t Port, int Size, uint32_t Value, void *Self);
  static int OnCpuid(uc_struct *, void *Self);
  static void OnCaughtInstruction(uc_struct *, uint64_t Address, uint32_t Size, void *Self);
  static void OnProbedEntry(uc_struct *, uint64_t Address, uint32_t Size, void *Self);
  static uint64_t OnMmioRead(uc_struct *, uint64_t Offset, unsigned Size, void *Window);
  static void OnMmioWrite(uc_struct *, uint64_t Offset, unsigned Size, uint64_t Value, void *Window);
  static bool OnBadAccess(uc_struct *, int Type, uint64_t Address, int Size, int64_t Value, void *Self);
  static void OnInterrupt(uc_struct *, uint32_t Number, void *Self);

  uc_struct *Uc_ = nullptr;
  std::exception_ptr Pending_;
  FaultInfo Fault_;
  unsigned Depth_ = 0;  // calls into the image running now
  std::vector<uint64_t> CallOuts_;
  std::vector<Probe> Probes_;
  std::vector<ActiveProbe> ActiveProbes_;
  struct Window {
    CpuEmulator *Self;
    uint64_t Base;
  };
  std::vector<std::unique_ptr<Window>> Windows_;
  uint64_t CallsIn_ = 0;
  uint64_t CallsOutCount_ = 0;
};

}  // namespace sim
