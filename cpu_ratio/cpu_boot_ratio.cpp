#include "cpu_ratio/cpu_boot_ratio.h"

// Not built yet: the handler keeps its place in the dispatch table and does nothing.
EFI_STATUS EFIAPI CpuBootRatioHook(UINT32, UINT32, VOID *, UINT32) { return EFI_SUCCESS; }
