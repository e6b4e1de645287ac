// The processors of the simulated machine: how many, their CPUID leaves and the starting
// values of their MSRs.
#pragma once

#include <cstdint>
#include <map>

#include "sim/devices/hardware_bus.h"

namespace sim {

struct ProcessorSetup {
  unsigned Count = 1;
  std::map<uint32_t, CpuidResult> Cpuid;                      // leaf -> registers (the same on every processor)
  std::map<uint32_t, uint64_t> Msrs;                          // every processor
  std::map<unsigned, std::map<uint32_t, uint64_t>> CpuMsrs;  // one processor, over Msrs
};

void ApplyProcessorSetup(HardwareBus &Bus, const ProcessorSetup &Setup);

// "IA32_PERF_CTL" for 0x199; "" for an MSR without a name here.
const char *MsrName(uint32_t Index);

}  // namespace sim
