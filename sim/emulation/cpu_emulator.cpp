/*
 * Drives the Unicorn engine through the image's code and turns each reason it stops into a return,
 * a host call or an exception. Call builds a Microsoft-ABI frame and hands over to Run, which
 * restarts the engine until the code reaches the exit page. Hooks serve device accesses and
 * special instructions while the engine runs. Host calls and probed returns instead surface as
 * fetches from unmapped addresses, which Run answers between two engine runs. Hooks and Run share
 * Pending_, the exception to rethrow, and Fault_, the details of the last stop.
 */
#include "sim/emulation/cpu_emulator.h"

#include <signal.h>

#include <cstdio>
#include <cstring>

#include "sim/devices/hardware_bus.h"
#include "sim/emulation/unicorn_library.h"
#include "host/json/hex_text.h"

namespace sim {
namespace {

using namespace guest;

using jsonvalues::HexText;

// Turns an engine error code into an exception carrying the engine's own text, with What naming
// the step that failed.
void Check(uc_err E, const char *What) {
  if (E != UC_ERR_OK) throw std::runtime_error(std::string("CPU emulator: ") + What + ": " + Unicorn().uc_strerror(E));
}

// Copies through memcpy, so Address need not be aligned; an address without guest bytes behind it
// reads as 0.
uint64_t Read64(uint64_t Address) {
  uint64_t V = 0;
  if (const uint8_t *P = GuestBytes(Address, 8)) std::memcpy(&V, P, 8);
  return V;
}

// Subtracts Size from the top instead of adding it to Address, so an Address near 2^64 cannot wrap
// round and pass.
bool InStack(uint64_t Address, uint64_t Size) { return Address >= kStackBottom && Address <= kStackTop - Size; }

// A call of a simulator function with the Microsoft ABI and sixteen integer arguments: the
// simulator's functions the image calls are all EFIAPI and take integers and pointers only,
// and a callee ignores arguments beyond its own (the caller owns the stack they lie on).
using MsAbi16 = uint64_t(__attribute__((ms_abi)) *)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                    uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                    uint64_t, uint64_t);
// The cast gives Function a type that is not its real one, which the sanitizer's function check
// would report; hence the attribute.
__attribute__((no_sanitize("function"))) uint64_t CallHost(uint64_t Function, const uint64_t (&A)[16]) {
  return reinterpret_cast<MsAbi16>(Function)(A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8], A[9], A[10], A[11], A[12],
                                             A[13], A[14], A[15]);
}

const char *AccessName(int Type) {
  switch (Type) {
    case UC_MEM_READ_UNMAPPED: return "read of unmapped memory";
    case UC_MEM_WRITE_UNMAPPED: return "write to unmapped memory";
    case UC_MEM_FETCH_UNMAPPED: return "jump to unmapped memory";
    case UC_MEM_READ_PROT: return "read of protected memory";
    case UC_MEM_WRITE_PROT: return "write to read-only memory";
    case UC_MEM_FETCH_PROT: return "jump to memory that is not code";
    default: return "bad memory access";
  }
}

}  // namespace

CpuEmulator::CpuEmulator() {
  Check(Unicorn().uc_open(UC_ARCH_X86, UC_MODE_64, &Uc_), "open");
  // One handle serves for every hook, since none is removed singly: they last until uc_close.
  uc_hook H;
  // A range whose begin (1) lies above its end (0) makes a hook apply to every address.
  Check(Unicorn().uc_hook_add(Uc_, &H, UC_HOOK_INSN, reinterpret_cast<void *>(OnIn), this, 1, 0, UC_X86_INS_IN), "IN hook");
  Check(Unicorn().uc_hook_add(Uc_, &H, UC_HOOK_INSN, reinterpret_cast<void *>(OnOut), this, 1, 0, UC_X86_INS_OUT), "OUT hook");
  Check(Unicorn().uc_hook_add(Uc_, &H, UC_HOOK_INSN, reinterpret_cast<void *>(OnCpuid), this, 1, 0, UC_X86_INS_CPUID), "CPUID hook");
  Check(Unicorn().uc_hook_add(Uc_, &H, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(OnBadAccess), this, 1, 0), "memory hook");
  Check(Unicorn().uc_hook_add(Uc_, &H, UC_HOOK_INTR, reinterpret_cast<void *>(OnInterrupt), this, 1, 0), "interrupt hook");
  // Where called code returns to: emulation stops on reaching it.
  Map(kExitPage, kPage, false, true);
  if (uint8_t *P = GuestBytes(kExitPage, kPage)) std::memset(P, 0xF4, kPage);  // HLT, never reached
  // Last, because from here on pool pages are mapped into the engine through Map, which needs it
  // open.
  SetGuestPageListener(this);
}

// The listener goes first, so that no page notification reaches an engine already closed.
CpuEmulator::~CpuEmulator() {
  SetGuestPageListener(nullptr);
  Unicorn().uc_close(Uc_);
}

uint64_t CpuEmulator::Reg(int Id) const {
  uint64_t V = 0;
  Unicorn().uc_reg_read(Uc_, Id, &V);
  return V;
}

void CpuEmulator::SetReg(int Id, uint64_t Value) { Unicorn().uc_reg_write(Uc_, Id, &Value); }

// The engine works on the host bytes themselves, not on a copy, so what either side writes the
// other sees at once. Address and Size must be multiples of the engine's page size, or the engine
// refuses and Check throws. Reading is always allowed.
void CpuEmulator::Map(uint64_t Address, uint64_t Size, bool Write, bool Execute) {
  uint8_t *Host = GuestBytes(Address, Size);
  if (Host == nullptr) throw std::runtime_error("CPU emulator: " + HexText(Address) + " is not guest memory");
  const uint32_t Perms = UC_PROT_READ | (Write ? UC_PROT_WRITE : 0) | (Execute ? UC_PROT_EXEC : 0);
  Check(Unicorn().uc_mem_map_ptr(Uc_, Address, Size, Perms, Host), "map guest memory");
}

void CpuEmulator::Unmap(uint64_t Address, uint64_t Size) { Check(Unicorn().uc_mem_unmap(Uc_, Address, Size), "unmap guest memory"); }

void CpuEmulator::MapHardwareWindow(uint64_t Base, uint64_t Size) {
  // Each Window has its own allocation because the engine keeps the raw pointer, which must stay
  // valid when the vector grows.
  Windows_.push_back(std::make_unique<Window>(Window{this, Base}));
  Window *W = Windows_.back().get();
  Check(Unicorn().uc_mmio_map(Uc_, Base, Size, OnMmioRead, W, OnMmioWrite, W), "map the hardware window");
}

// Looks at every byte pair, since instructions may start at any offset, and hooks each match for
// that one address. The code must already be in place, because bytes written later are not
// scanned.
void CpuEmulator::CatchInstructionsIn(uint64_t Address, uint64_t Size) {
  const uint8_t *Code = GuestBytes(Address, Size);
  if (Code == nullptr) throw std::runtime_error("CPU emulator: " + HexText(Address) + " is not guest memory");
  // Written as At + 1 < Size so that the second byte stays in range and a Size of 0 gives no round
  // at all.
  for (uint64_t At = 0; At + 1 < Size; ++At) {
    const bool Msr = Code[At] == 0x0F && (Code[At + 1] == 0x30 || Code[At + 1] == 0x32);
    const bool Pause = Code[At] == 0xF3 && Code[At + 1] == 0x90;
    if (!Msr && !Pause) continue;
    uc_hook H;
    Check(Unicorn().uc_hook_add(Uc_, &H, UC_HOOK_CODE, reinterpret_cast<void *>(OnCaughtInstruction), this, Address + At, Address + At),
          "instruction hook");
  }
}

// Hooks only the entry; OnProbedEntry then redirects that call's return, so a function with
// several RET instructions needs no more than this.
void CpuEmulator::ProbeReturns(uint64_t Address, std::function<void(uint64_t)> OnReturn) {
  Probes_.push_back({Address, std::move(OnReturn)});
  uc_hook H;
  Check(Unicorn().uc_hook_add(Uc_, &H, UC_HOOK_CODE, reinterpret_cast<void *>(OnProbedEntry), this, Address, Address), "return probe");
}

// Keeps C++ exceptions from unwinding through the engine's C frames: the exception is parked in
// Pending_, the engine told to stop, and Run rethrows it once uc_emu_start is back. Otherwise is
// what the hook answers meanwhile, so Body must return a value of the same type; hooks with
// nothing to return use 0.
template <typename F>
auto CpuEmulator::Guarded(F Body, decltype(Body()) Otherwise) -> decltype(Body()) {
  // Once the simulator has ended the run, the few instructions the engine may still carry out
  // before it stops reach nothing.
  if (Pending_) return Otherwise;
  try {
    return Body();
  } catch (...) {
    Pending_ = std::current_exception();
    Unicorn().uc_emu_stop(Uc_);
    return Otherwise;
  }
}

// After a failure the image reads all ones.
uint32_t CpuEmulator::OnIn(uc_struct *, uint32_t Port, int Size, void *Self) {
  auto &E = *static_cast<CpuEmulator *>(Self);
  return E.Guarded([&] { return static_cast<uint32_t>(CurrentBus()->Read(Space::Io, Port, static_cast<unsigned>(Size))); },
                   0xFFFFFFFFu);
}

void CpuEmulator::OnOut(uc_struct *, uint32_t Port, int Size, uint32_t Value, void *Self) {
  auto &E = *static_cast<CpuEmulator *>(Self);
  E.Guarded(
      [&] {
        CurrentBus()->Write(Space::Io, Port, static_cast<unsigned>(Size), Value);
        return 0;
      },
      0);
}

int CpuEmulator::OnCpuid(uc_struct *, void *Self) {
  auto &E = *static_cast<CpuEmulator *>(Self);
  E.Guarded(
      [&] {
        // The CPUID leaf is EAX, so the cast drops the upper half of RAX.
        const CpuidResult R = CurrentBus()->Cpuid(static_cast<uint32_t>(E.Reg(UC_X86_REG_RAX)));
        E.SetReg(UC_X86_REG_RAX, R.Eax);
        E.SetReg(UC_X86_REG_RBX, R.Ebx);
        E.SetReg(UC_X86_REG_RCX, R.Ecx);
        E.SetReg(UC_X86_REG_RDX, R.Edx);
        return 0;
      },
      0);
  return 1;  // the engine does not run CPUID itself
}

// One callback serves three instructions, so it reads the bytes again to tell them apart. All
// three are two bytes long, and moving RIP on by 2 keeps the engine from executing them itself. If
// the bus throws, RIP stays on the instruction.
void CpuEmulator::OnCaughtInstruction(uc_struct *, uint64_t Address, uint32_t, void *Self) {
  auto &E = *static_cast<CpuEmulator *>(Self);
  const uint8_t *Code = GuestBytes(Address, 2);
  if (Code == nullptr) return;
  E.Guarded(
      [&] {
        if (Code[0] == 0x0F && Code[1] == 0x32) {  // RDMSR
          // The value is split over EDX:EAX: 0x512345678 leaves 0x12345678 in RAX and 5 in RDX.
          const uint64_t V = CurrentBus()->ReadMsr(static_cast<uint32_t>(E.Reg(UC_X86_REG_RCX)));
          E.SetReg(UC_X86_REG_RAX, V & 0xFFFFFFFF);
          E.SetReg(UC_X86_REG_RDX, V >> 32);
          E.SetReg(UC_X86_REG_RIP, Address + 2);
        } else if (Code[0] == 0x0F && Code[1] == 0x30) {  // WRMSR
          // Only the low halves count: the shift pushes out RDX's upper half and the mask removes
          // RAX's.
          const uint64_t V = (E.Reg(UC_X86_REG_RDX) << 32) | (E.Reg(UC_X86_REG_RAX) & 0xFFFFFFFF);
          CurrentBus()->WriteMsr(static_cast<uint32_t>(E.Reg(UC_X86_REG_RCX)), V);
          E.SetReg(UC_X86_REG_RIP, Address + 2);
        } else if (Code[0] == 0xF3 && Code[1] == 0x90) {  // PAUSE
          CurrentBus()->Pause();
          // A hint without effect; the engine's own leaves its translated code each time.
          E.SetReg(UC_X86_REG_RIP, Address + 2);
        }
        return 0;
      },
      0);
}

// Runs before the function's first instruction, when RSP still points at the return address. That
// address is kept in ActiveProbes_ and replaced by one in the probe page, 16 bytes apart per
// active probe: the third one returns to kProbePage + 32.
void CpuEmulator::OnProbedEntry(uc_struct *, uint64_t Address, uint32_t, void *Self) {
  auto &E = *static_cast<CpuEmulator *>(Self);
  for (size_t I = 0; I < E.Probes_.size(); ++I) {
    if (E.Probes_[I].Function != Address) continue;
    // The function returns to a probe address, which the run loop answers.
    const uint64_t Rsp = E.Reg(UC_X86_REG_RSP);
    uint8_t *Slot = GuestBytes(Rsp, 8);
    if (Slot == nullptr) return;
    E.ActiveProbes_.push_back({Read64(Rsp), I});
    const uint64_t Return = kProbePage + 16 * (E.ActiveProbes_.size() - 1);
    std::memcpy(Slot, &Return, 8);
    return;
  }
}

// The engine passes an offset into the window, while the bus wants the full address, hence Base.
uint64_t CpuEmulator::OnMmioRead(uc_struct *, uint64_t Offset, unsigned Size, void *Window) {
  auto &W = *static_cast<CpuEmulator::Window *>(Window);
  return W.Self->Guarded([&] { return CurrentBus()->Read(Space::Mmio, W.Base + Offset, Size); }, ~0ULL);
}

void CpuEmulator::OnMmioWrite(uc_struct *, uint64_t Offset, unsigned Size, uint64_t Value, void *Window) {
  auto &W = *static_cast<CpuEmulator::Window *>(Window);
  W.Self->Guarded(
      [&] {
        CurrentBus()->Write(Space::Mmio, W.Base + Offset, Size, Value);
        return 0;
      },
      0);
}

// Records the address and kind, which the error code alone does not tell. Returning false leaves
// the access unserved and ends the engine run with an error. Call outs and probed returns pass
// through here too, so a record is not yet a fault; Run decides.
bool CpuEmulator::OnBadAccess(uc_struct *, int Type, uint64_t Address, int Size, int64_t, void *Self) {
  auto &E = *static_cast<CpuEmulator *>(Self);
  E.Fault_ = FaultInfo{true, Type, Address, Size, false, 0};
  return false;
}

void CpuEmulator::OnInterrupt(uc_struct *Uc, uint32_t Number, void *Self) {
  auto &E = *static_cast<CpuEmulator *>(Self);
  E.Fault_ = FaultInfo{false, 0, 0, 0, true, Number};
  Unicorn().uc_emu_stop(Uc);
}

uint64_t CpuEmulator::Call(uint64_t Function, std::span<const uint64_t> Args) {
  if (Args.size() > 16) throw std::invalid_argument("CPU emulator: more than 16 arguments");
  // A nested call leaves the interrupted one as it is: its registers come back afterwards,
  // and its frame stays above the new one.
  uc_context *Saved = nullptr;
  // Depth_ above 0 means the image is waiting for a call out, and its registers are still needed.
  if (Depth_ > 0) {
    Check(Unicorn().uc_context_alloc(Uc_, &Saved), "save the caller's registers");
    Unicorn().uc_context_save(Uc_, Saved);
  } else {
    ActiveProbes_.clear();
    SetReg(UC_X86_REG_EFLAGS, 0x2);  // the direction flag clear, as every call expects
  }
  struct Restore {
    CpuEmulator &E;
    uc_context *Saved;
    size_t Probes;  // return probes of the caller's, which outlive this call however it ends
    // Being a destructor, it runs on an exception as well. The resize drops probes of functions
    // that were entered during this call and never returned; after a normal return it changes
    // nothing.
    ~Restore() {
      --E.Depth_;
      E.ActiveProbes_.resize(Probes);
      if (Saved != nullptr) {
        Unicorn().uc_context_restore(E.Uc_, Saved);
        Unicorn().uc_context_free(Saved);
      }
    }
  } Restorer{*this, Saved, ActiveProbes_.size()};
  ++Depth_;
  ++CallsIn_;

  // Below the caller's frame (or at the top), 16-byte aligned before the return address:
  // the arguments past the fourth, the 32 bytes the callee may spill its registers to, and
  // the return address, which leads to the exit page.
  uint64_t Rsp = Depth_ > 1 ? (Reg(UC_X86_REG_RSP) - 64) & ~0xFULL : kStackTop - 64;
  const size_t StackArgs = Args.size() > 4 ? Args.size() - 4 : 0;
  // Rounded up to 16 to keep the alignment. With five arguments, 8 + 15 = 23 becomes 16, so an
  // outermost call starts at kStackTop - 64 - 16 - 32 - 8, or 120 bytes below the top.
  Rsp -= (8 * StackArgs + 15) & ~0xFULL;
  Rsp -= 32;
  // Once the return address is pushed, the fifth argument lies at RSP + 40, the place where
  // CallOut looks for it in the other direction.
  for (size_t I = 0; I < StackArgs; ++I) std::memcpy(GuestBytes(Rsp + 32 + 8 * I, 8), &Args[4 + I], 8);
  Rsp -= 8;
  if (!InStack(Rsp, 8)) throw GuestFault("the driver's stack is used up", SIGSEGV);
  const uint64_t Exit = kExitPage;
  std::memcpy(GuestBytes(Rsp, 8), &Exit, 8);
  const int ArgRegs[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
  // Registers without an argument are zeroed, so the callee sees no leftovers of earlier code.
  for (size_t I = 0; I < 4; ++I) SetReg(ArgRegs[I], I < Args.size() ? Args[I] : 0);
  SetReg(UC_X86_REG_RSP, Rsp);
  Run(Function);
  // Read before Restorer puts the caller's registers back, which happens when the function is
  // left.
  return Reg(UC_X86_REG_RAX);
}

// Each round runs the engine until it stops, then finds out why: an exception of the simulator, a
// processor exception, the exit page, a probed return, a call out, or a real fault. The order of
// the tests matters.
void CpuEmulator::Run(uint64_t Pc) {
  for (;;) {
    // A call out or probed return leaves a memory record behind, which must not be taken for the
    // cause of a later stop.
    Fault_ = FaultInfo{};
    const uc_err E = Unicorn().uc_emu_start(Uc_, Pc, kExitPage, 0, 0);
    // Tested first, because an engine stopped by Guarded may report success. Pending_ is cleared
    // before the rethrow, or the hooks of the next Call would all answer with their fallback
    // values.
    if (Pending_) {
      std::exception_ptr P = Pending_;
      Pending_ = nullptr;
      std::rethrow_exception(P);
    }
    Pc = Reg(UC_X86_REG_RIP);
    // OnInterrupt stops the engine without an error, so this has to come before the UC_ERR_OK
    // test, which would simply go on.
    if (Fault_.Interrupt) Fault(E, Pc);
    if (E == UC_ERR_OK) {
      if (Pc == kExitPage) return;
      continue;  // stopped on the way; go on where it stopped
    }
    // Returns come innermost first, so only the newest probe's address is accepted: with two
    // active, kProbePage + 16.
    if (E == UC_ERR_FETCH_UNMAPPED && Pc >= kProbePage && Pc < kProbePage + kPage && !ActiveProbes_.empty() &&
        Pc == kProbePage + 16 * (ActiveProbes_.size() - 1)) {
      const ActiveProbe Done = ActiveProbes_.back();
      // Removed before OnReturn runs, so a Call made from there counts only the probes still open.
      ActiveProbes_.pop_back();
      SetReg(UC_X86_REG_RIP, Done.ReturnAddress);
      Probes_[Done.Probe].OnReturn(Reg(UC_X86_REG_RAX));
      Pc = Done.ReturnAddress;
      continue;
    }
    // A host function's address is not mapped in the engine, so calling it fails as a fetch with
    // RIP at the function itself.
    if (E == UC_ERR_FETCH_UNMAPPED && IsHostFunction && IsHostFunction(Pc)) {
      CallOut(Pc);
      // CallOut has left the return address in RIP.
      Pc = Reg(UC_X86_REG_RIP);
      continue;
    }
    Fault(E, Pc);
  }
}

void CpuEmulator::CallOut(uint64_t Function) {
  const uint64_t Rsp = Reg(UC_X86_REG_RSP);
  if (!InStack(Rsp, 8)) Fault(UC_ERR_FETCH_UNMAPPED, Function);
  const uint64_t Return = Read64(Rsp);
  uint64_t A[16] = {Reg(UC_X86_REG_RCX), Reg(UC_X86_REG_RDX), Reg(UC_X86_REG_R8), Reg(UC_X86_REG_R9)};
  // The fifth argument and on lie above the return address and the callee's 32 spill bytes.
  for (size_t I = 4; I < 16; ++I) {
    // The fifth argument is at Rsp + 40 and the sixteenth at Rsp + 128. Near the top of the stack
    // the later slots may lie beyond it, and those are passed as 0.
    const uint64_t At = Rsp + 8 + 32 + 8 * (I - 4);
    A[I] = InStack(At, 8) ? Read64(At) : 0;
  }
  // Returned already, as the callee's RET will have done; a nested call into the image goes
  // below this.
  SetReg(UC_X86_REG_RSP, Rsp + 8);
  SetReg(UC_X86_REG_RIP, Return);
  CallOuts_.push_back(Return);
  ++CallsOutCount_;
  // Keeps CallOuts_ matched to the running call outs even when the host function throws, as it
  // does to end the boot.
  struct Pop {
    std::vector<uint64_t> &V;
    ~Pop() { V.pop_back(); }
  } Popper{CallOuts_};
  const uint64_t Result = CallHost(Function, A);
  // Set last, since a nested Call restores the registers it saved, RAX among them.
  SetReg(UC_X86_REG_RAX, Result);
}

// Never returns. The processor exception is looked at first, then the memory record, and the
// engine's error text serves when neither is there.
void CpuEmulator::Fault(int Error, uint64_t Pc) {
  const std::string Where = Describe ? Describe(Pc) : HexText(Pc);
  if (Fault_.Interrupt) {
    // Vector 0 is the divide error, 3 the breakpoint and 6 the invalid opcode; others, such as 13
    // (general protection), count as SIGSEGV.
    const int Signal = Fault_.Number == 0 ? SIGFPE : Fault_.Number == 3 ? SIGTRAP : Fault_.Number == 6 ? SIGILL : SIGSEGV;
    throw GuestFault("the driver image raised processor exception " + std::to_string(Fault_.Number) + " near " + Where, Signal);
  }
  if (Fault_.Memory) {
    std::string What = std::string(AccessName(Fault_.Type)) + " at " + HexText(Fault_.Address);
    // Only the one page under the stack is taken as a sign of overflow.
    if (Fault_.Address >= kStackBottom - kPage && Fault_.Address < kStackBottom)
      What += " (below the stack: the stack overflowed)";
    if (Fault_.Address >= kPoolBase && Fault_.Address < kPoolBase + kPoolSize) What += " (outside a live pool buffer)";
    if (Fault_.Address >= kObjectBase && Fault_.Address < kObjectBase + kObjectSize) {
      What += " (outside the HOB list, capsules and tables the platform handed over)";
    }
    // For a bad jump the program counter is the target itself, so Where would add nothing.
    if (Fault_.Type == UC_MEM_FETCH_UNMAPPED) throw GuestFault("the driver image made a " + What, SIGSEGV);
    throw GuestFault("the driver image made a " + What + " in " + Where, SIGSEGV);
  }
  const uc_err E = static_cast<uc_err>(Error);
  throw GuestFault("the driver image stopped in " + Where + ": " + Unicorn().uc_strerror(E), E == UC_ERR_INSN_INVALID ? SIGILL : SIGSEGV);
}

}  // namespace sim
