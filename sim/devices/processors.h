// The processors of the simulated machine as a scenario gives them: how many, their CPUID
// leaves and the starting values of their MSRs. Scenario boot section "processors".
#pragma once

#include <cstdint>
#include <map>

#include <nlohmann/json.hpp>

#include "sim/devices/hardware_bus.h"

namespace sim {

struct ProcessorSetup {
  unsigned Count = 1;
  std::map<uint32_t, CpuidResult> Cpuid;                      // leaf -> registers (the same on every processor)
  std::map<uint32_t, uint64_t> Msrs;                          // every processor
  std::map<unsigned, std::map<uint32_t, uint64_t>> CpuMsrs;  // one processor, over Msrs
};

// Throws ScenarioFieldError for a bad section.
ProcessorSetup ParseProcessorSetup(const nlohmann::json &Section);
void ApplyProcessorSetup(HardwareBus &Bus, const ProcessorSetup &Setup);

// "IA32_PERF_CTL" for 0x199; "" for an MSR without a name here.
const char *MsrName(uint32_t Index);

}  // namespace sim
