#include "sim/devices/processors.h"


namespace sim {

void ApplyProcessorSetup(HardwareBus &Bus, const ProcessorSetup &Setup) {
  Bus.SetProcessorCount(Setup.Count);
  for (const auto &[Leaf, Regs] : Setup.Cpuid) Bus.SetCpuid(Leaf, Regs);
  for (unsigned Cpu = 0; Cpu < Setup.Count; ++Cpu) {
    for (const auto &[Index, Value] : Setup.Msrs) Bus.PokeMsr(Cpu, Index, Value);
  }
  // With 0x199 set to 0x1F00 in Msrs and to 0x1E00 for processor 2, that processor is written
  // twice and ends with 0x1E00.
  for (const auto &[Cpu, Msrs] : Setup.CpuMsrs) {
    for (const auto &[Index, Value] : Msrs) Bus.PokeMsr(Cpu, Index, Value);
  }
}

const char *MsrName(uint32_t Index) {
  switch (Index) {
    case 0x199: return "IA32_PERF_CTL";
    case 0x1A0: return "IA32_MISC_ENABLE";
    default: return "";
  }
}

}  // namespace sim
