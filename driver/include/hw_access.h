// The only way driver code reaches hardware. On the image these are single instructions
// (arch/x64/); on the host they are routed to the simulated bus (sim/).
#pragma once

#include "uefi/base.h"

extern "C" {
UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);

UINT8 MmioRead8(UINTN Address);
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
VOID MmioWrite8(UINTN Address, UINT8 Value);
VOID MmioWrite16(UINTN Address, UINT16 Value);
VOID MmioWrite32(UINTN Address, UINT32 Value);

UINT64 AsmReadMsr64(UINT32 Index);
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value);

// Executes CPUID with EAX = ECX = Index and stores each output register whose pointer is not
// NULL. Returns Index.
UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

// One PAUSE instruction.
VOID CpuPause();
}
