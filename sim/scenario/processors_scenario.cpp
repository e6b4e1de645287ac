// Scenario boot field "processors": how many processors the machine has, their CPUID leaves
// and the starting values of their MSRs (sim/devices/processors.h).
#include "sim/devices/processors.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_fields.h"

namespace sim {
namespace {

constexpr unsigned kMaxProcessors = 256;

CpuidResult ParseCpuidLeaf(const nlohmann::json &Leaf, const std::string &Field) {
  FieldOnlyKeys(Leaf, Field, {"eax", "ebx", "ecx", "edx"});
  CpuidResult R;
  auto Reg = [&](const char *Name) {
    return Leaf.contains(Name) ? static_cast<uint32_t>(FieldNumber(Leaf.at(Name), FieldPath(Field, Name), 0xFFFFFFFF)) : 0u;
  };
  R.Eax = Reg("eax");
  R.Ebx = Reg("ebx");
  R.Ecx = Reg("ecx");
  R.Edx = Reg("edx");
  return R;
}

std::map<uint32_t, uint64_t> ParseMsrs(const nlohmann::json &Msrs, const std::string &Field) {
  std::map<uint32_t, uint64_t> Out;
  for (const auto &[Index, Value] : FieldNumberMap(Msrs, Field, 0xFFFFFFFF, ~0ULL)) Out[static_cast<uint32_t>(Index)] = Value;
  return Out;
}


// Throws ScenarioFieldError for a bad section.
// {"count": 4, "cpuid": {"1": {"ecx": "0x80"}}, "msrs": {"0x199": "0x1F00"}, "cpu_msrs": {"2": {"0x199": "0x1E00"}}}
ProcessorSetup ParseProcessorSetup(const nlohmann::json &Section) {
  FieldOnlyKeys(Section, "", {"count", "cpuid", "msrs", "cpu_msrs", "comment"});
  ProcessorSetup S;
  if (Section.contains("count")) {
    S.Count = static_cast<unsigned>(FieldNumber(Section.at("count"), "count", kMaxProcessors));
    if (S.Count == 0) throw ScenarioFieldError("count", "expected at least 1 processor");
  }
  if (Section.contains("cpuid")) {
    const nlohmann::json &Leaves = Section.at("cpuid");
    if (!Leaves.is_object()) throw ScenarioFieldError("cpuid", "expected an object of leaf: {eax, ebx, ecx, edx}");
    for (const auto &[Leaf, Regs] : Leaves.items()) {
      const std::string Field = FieldPath("cpuid", Leaf);
      S.Cpuid[static_cast<uint32_t>(FieldNumber(nlohmann::json(Leaf), Field, 0xFFFFFFFF))] = ParseCpuidLeaf(Regs, Field);
    }
  }
  if (Section.contains("msrs")) S.Msrs = ParseMsrs(Section.at("msrs"), "msrs");
  if (Section.contains("cpu_msrs")) {
    const nlohmann::json &PerCpu = Section.at("cpu_msrs");
    if (!PerCpu.is_object()) throw ScenarioFieldError("cpu_msrs", "expected an object of processor number: MSRs");
    for (const auto &[Cpu, Msrs] : PerCpu.items()) {
      const std::string Field = FieldPath("cpu_msrs", Cpu);
      const auto Index = static_cast<unsigned>(FieldNumber(nlohmann::json(Cpu), Field, kMaxProcessors));
      if (Index >= S.Count) throw ScenarioFieldError(Field, "no such processor (count is " + std::to_string(S.Count) + ")");
      S.CpuMsrs[Index] = ParseMsrs(Msrs, Field);
    }
  }
  return S;
}

const bool kRegistered = [] {
  RegisterBootField("processors", BootField{
                                        [](const nlohmann::json &V, const std::string &) { ParseProcessorSetup(V); },
                                        [](Platform &P, const nlohmann::json &V) { ApplyProcessorSetup(P.Bus(), ParseProcessorSetup(V)); },
                                    });
  return true;
}();

}  // namespace
}  // namespace sim
