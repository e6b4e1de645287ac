// Hardware access on the image: one instruction each.
#include "hw_access.h"

extern "C" {
UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  // The operands are in AT&T order, port first. The "Nd" constraint lets the compiler encode a
  // constant port up to 0xFF in the instruction itself and puts any other port in DX.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT16 IoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
VOID IoWrite8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port)); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }

// The volatile access makes the compiler perform each read or write once, at the given width and
// in program order, even when a value read goes unused.
UINT8 MmioRead8(UINTN Address) { return *reinterpret_cast<volatile UINT8 *>(Address); }
UINT16 MmioRead16(UINTN Address) { return *reinterpret_cast<volatile UINT16 *>(Address); }
UINT32 MmioRead32(UINTN Address) { return *reinterpret_cast<volatile UINT32 *>(Address); }
VOID MmioWrite8(UINTN Address, UINT8 Value) { *reinterpret_cast<volatile UINT8 *>(Address) = Value; }
VOID MmioWrite16(UINTN Address, UINT16 Value) { *reinterpret_cast<volatile UINT16 *>(Address) = Value; }
VOID MmioWrite32(UINTN Address, UINT32 Value) { *reinterpret_cast<volatile UINT32 *>(Address) = Value; }

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  // RDMSR returns the value in two 32-bit halves, EDX high and EAX low. High 0x1 and Low 0x2 give
  // 0x100000002; without the cast the shift by 32 would be undefined.
  return (static_cast<UINT64>(High) << 32) | Low;
}
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"(static_cast<UINT32>(Value)), "d"(static_cast<UINT32>(Value >> 32)));
}

UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  // ECX is an input as well as an output. It carries Index too, so the subleaf does not depend on
  // what the register held before.
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Index), "c"(Index));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
  return Index;
}

VOID CpuPause() { __asm__ __volatile__("pause"); }
}
