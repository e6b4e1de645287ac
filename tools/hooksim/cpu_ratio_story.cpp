// Hook 0x10037: which ratio byte was chosen and why (the embedded-controller registers read,
// each with what it decided), and what became of it on each processor.
#include <map>
#include <set>

#include "stories.h"

namespace hooksim {
namespace {

std::string RatioRead(uint8_t Register, uint8_t Value, bool Second) {
  const std::string Head = Hex(Register) + " = " + Hex(Value) + " ";
  switch (Register) {
    case 0x46:
      if (Second) return Head + ((Value & 0x10) ? "(bit 4 set: BootRatio0)" : "(bit 4 clear: BootRatio1)");
      return Head + ((Value & 0x10) ? "(bit 4 set: the alternate ratio is possible)" : "(bit 4 clear: not the alternate ratio)");
    case 0x34: return Head + ((Value & 0x80) ? "(bit 7 set: the alternate ratio)" : "(bit 7 clear)");
    case 0xC9: return Head + (Value >= 90 ? "(90 or more: not the alternate ratio)" : "(below 90)");
    case 0x38:
    case 0x39: {
      const bool Qualifies = (Value & 0x80) && !(Value & 0x10) && (Value & 7) >= 2;
      return Head + (Qualifies ? "(qualifies: not the alternate ratio)" : "(does not qualify)");
    }
    default: return Head;
  }
}

std::vector<std::string> Tell(const std::vector<sim::TraceEvent> &Events, size_t Call, size_t Return) {
  if (Events[Call].Data.value("phase", 0u) != 1) return {};
  std::vector<std::string> Lines;
  // Which of the three protocols was missing, if any.
  for (const sim::TraceEvent *E : Between(Events, Call, Return, "protocol", "locate")) {
    if (E->Data.value("status", 0ull) != 0) return {"no boot ratio: " + E->Data.value("guid", std::string("?")) + " is not installed"};
  }
  const auto Reads = Between(Events, Call, Return, "ec", "read");
  if (Reads.empty()) return {};

  std::string Decision = "ratio decision from EC registers:";
  bool Alternate = true;
  std::set<uint8_t> Seen;
  for (const sim::TraceEvent *E : Reads) {
    const uint8_t Register = E->Data.value("register", 0);
    const bool Second = Register == 0x46 && Seen.count(0x46) != 0;
    if (Second) Alternate = false;
    Seen.insert(Register);
    Decision += " " + RatioRead(Register, E->Data.value("value", 0), Second) + ";";
  }
  Decision.pop_back();
  Lines.push_back(Decision);

  std::string Chosen = "BootRatio2";
  if (!Alternate) Chosen = (Reads.back()->Data.value("value", 0) & 0x10) ? "BootRatio0" : "BootRatio1";
  int Byte = -1;
  for (size_t I = Call; I-- > 0;) {
    const sim::TraceEvent &E = Events[I];
    if (E.Kind == "protocol" && E.Data.value("op", "") == "platform_data") {
      if (E.Data["ratios"].contains(Chosen)) Byte = E.Data["ratios"][Chosen];
      break;
    }
  }
  const std::string Value = Byte < 0 ? "(value unknown)" : Hex(static_cast<uint64_t>(Byte)) + " (" + std::to_string(Byte) + ")";
  Lines.push_back("chosen: " + Chosen + " = " + Value + (Byte == 0 ? ": the ratio is left unchanged, no MSR touched" : ""));
  if (Byte == 0) return Lines;

  const auto Cpuid = Between(Events, Call, Return, "hw", "cpuid");
  const auto Writes = Between(Events, Call, Return, "hw", "msr_write");
  if (!Cpuid.empty() && Writes.empty()) {
    Lines.push_back("CPUID leaf 1 ECX bit 7 clear: no Enhanced SpeedStep, no MSR touched");
    return Lines;
  }
  std::map<unsigned, std::pair<uint64_t, uint64_t>> PerfCtl;  // cpu -> (before, after)
  std::vector<uint64_t> MiscEnableWrites;
  for (const sim::TraceEvent *E : Between(Events, Call, Return, "hw")) {
    const std::string Op = E->Data.value("op", "");
    const unsigned Cpu = E->Data.value("cpu", 0u);
    const uint64_t Address = E->Data.value("address", 0ull), V = E->Data.value("value", 0ull);
    if (Address == 0x199 && Op == "msr_read") PerfCtl[Cpu].first = V;
    if (Address == 0x199 && Op == "msr_write") PerfCtl[Cpu].second = V;
    if (Address == 0x1A0 && Op == "msr_write" && Cpu == 0) MiscEnableWrites.push_back(V);
  }
  std::string Msrs = "IA32_PERF_CTL:";
  for (const auto &[Cpu, Values] : PerfCtl) {
    Msrs += " CPU " + std::to_string(Cpu) + " " + Hex(Values.first, 4) + " -> " + Hex(Values.second, 4) + ",";
  }
  Msrs.pop_back();
  Lines.push_back(Msrs);
  Lines.push_back(MiscEnableWrites.empty() ? "IA32_MISC_ENABLE bit 16 (SpeedStep enable) was already set: not written"
                                           : "IA32_MISC_ENABLE bit 16 set on the boot processor for the change, then cleared again");
  for (const sim::TraceEvent *E : Between(Events, Call, Return, "mp", "startup_all_aps_returned")) {
    const uint64_t Status = E->Data.value("status", 0ull);
    if (Status != 0) {
      Lines.push_back("StartupAllAPs failed (" + E->Text.substr(E->Text.find("returned ") + 9) +
                      "): only the boot processor has the new ratio");
    }
  }
  return Lines;
}

const bool kRegistered = (RegisterHookStory(0x10037, Tell), true);

}  // namespace
}  // namespace hooksim
