// Hook 0x10037: which ratio byte was chosen and why (the embedded-controller registers read,
// each with what it decided), and what became of it on each processor; each from the events
// that show it.
#include <map>
#include <optional>
#include <set>

#include "platform_data.h"
#include "stories.h"

namespace hooksim {
namespace {

using sim::TraceEvent;

constexpr uint64_t kPerfCtl = 0x199;
constexpr uint64_t kMiscEnable = 0x1A0;
constexpr uint64_t kMiscEnableEist = 1ull << 16;

// What one register's value means for the decision, the rule's constants marked as such.
void RatioRead(StoryLine &L, size_t I, uint8_t Register, uint8_t Value, bool Second) {
  // Opens a bracket that every branch below has to close. Value takes a number from event I, Rule
  // marks one that belongs to the rule itself, so a reading can be told from a threshold.
  L.Value(I, "register", NumberForm::Hex2).Say(" = ").Value(I, "value", NumberForm::Hex2).Say(" (");
  switch (Register) {
    case 0x46:
      L.Say("bit ").Rule("4");
      // 0x46 is read for two purposes, and only the order of the reads tells them apart: first
      // whether the alternate ratio is possible, then which of two ratios it is.
      if (Second) {
        L.Say((Value & 0x10) ? " set: BootRatio0)" : " clear: BootRatio1)");
      } else {
        L.Say((Value & 0x10) ? " set: the alternate ratio is possible)" : " clear: not the alternate ratio)");
      }
      return;
    case 0x34:
      L.Say("bit ").Rule("7").Say((Value & 0x80) ? " set: the alternate ratio)" : " clear)");
      return;
    case 0xC9:
      if (Value >= 90) {
        L.Rule("90").Say(" or more: not the alternate ratio)");
      } else {
        L.Say("below ").Rule("90").Say(")");
      }
      return;
    case 0x38:
    case 0x39: {
      // Needs bit 7 set, bit 4 clear and at least 2 in the low three bits: 0x82 qualifies, 0x92
      // fails on bit 4 and 0x81 on the low bits.
      const bool Qualifies = (Value & 0x80) && !(Value & 0x10) && (Value & 7) >= 2;
      L.Say(Qualifies ? "qualifies: not the alternate ratio)" : "does not qualify)");
      return;
    }
    default: L.Say("not a register of the decision)");
  }
}

struct NamedRatio {
  const char *Name;
  size_t Offset;
};
// The names double as keys in the platform data event's ratios object and are compared with Chosen
// below, so the spelling has to agree in all three places.
constexpr NamedRatio kRatios[] = {{"BootRatio0", PLATFORM_DATA_BOOT_RATIO0_OFFSET},
                                  {"BootRatio1", PLATFORM_DATA_BOOT_RATIO1_OFFSET},
                                  {"BootRatio2", PLATFORM_DATA_BOOT_RATIO2_OFFSET}};

std::vector<StoryLine> Tell(const std::vector<TraceEvent> &Events, size_t Call, size_t Return) {
  if (Events[Call].Data.value("phase", 0u) != 1) return {};
  const auto Line = [&](const std::string &Words = "") { return StoryLine(Events, Words); };
  // Which of the three protocols was missing, if any.
  for (size_t I : IndicesBetween(Events, Call, Return, "protocol", "locate")) {
    if (Events[I].Data.value("status", 0ull) == 0) continue;
    const std::string Text = Events[I].Text;
    StoryLine L = Line("no boot ratio: ");
    L.Quote(I, Events[I].Data.value("guid", std::string("?"))).Say(" is not installed (");
    // One failed lookup is the whole story, so the function returns here. The status wording is
    // taken from behind the last "= " in the event's text.
    return {L.Quote(I, Text.substr(Text.rfind("= ") + 2)).Say(")")};
  }
  const auto Reads = IndicesBetween(Events, Call, Return, "ec", "read");
  if (Reads.empty()) return {};
  std::vector<StoryLine> Lines;

  StoryLine Decision = Line("ratio decision from EC registers:");
  bool Alternate = true;
  std::set<uint8_t> Seen;
  for (size_t K = 0; K < Reads.size(); ++K) {
    const TraceEvent &E = Events[Reads[K]];
    const uint8_t Register = static_cast<uint8_t>(DataNumber(E, "register"));
    // Tested before the register is put in Seen, so the first read of 0x46 does not count as the
    // second. A repeat means the alternate ratio was dropped: reads of 0x46, 0x34, 0x46 leave
    // Alternate false.
    const bool Second = Register == 0x46 && Seen.count(0x46) != 0;
    if (Second) Alternate = false;
    Seen.insert(Register);
    Decision.Say(K == 0 ? " " : "; ");
    RatioRead(Decision, Reads[K], Register, static_cast<uint8_t>(DataNumber(E, "value")), Second);
  }
  Lines.push_back(Decision);

  const char *Chosen = "BootRatio2";
  // Without the alternate ratio, bit 4 of the last register read decides, which relies on the
  // second read of 0x46 being the final one.
  if (!Alternate) Chosen = (DataNumber(Events[Reads.back()], "value") & 0x10) ? "BootRatio0" : "BootRatio1";
  size_t ChosenOffset = 0;
  for (const NamedRatio &R : kRatios) {
    if (std::string(R.Name) == Chosen) ChosenOffset = R.Offset;
  }
  // The byte as the platform data protocol described its block, or as the platform data driver
  // changed it since.
  std::optional<size_t> Described, Changed;
  unsigned ChangeShift = 0;
  // Starts at the beginning of the trace and not at Call, because the block may have been
  // described or changed before this hook ran. A new description discards an older change.
  for (size_t I = 0; I < Return; ++I) {
    const TraceEvent &E = Events[I];
    if (E.Kind == "protocol" && E.Data.value("op", "") == "platform_data") Described = I, Changed.reset();
    if (E.Kind == "sibling" && E.Data.value("op", "") == "platform_data_change") {
      const uint64_t Offset = DataNumber(E, "offset");
      // A change event carries four bytes, lowest offset in the low byte. With Offset 0x10 and
      // ChosenOffset 0x12 the shift is 16, so value 0x00230000 yields 0x23. The last change that
      // covers the byte wins.
      if (Offset <= ChosenOffset && ChosenOffset < Offset + 4) Changed = I, ChangeShift = static_cast<unsigned>(8 * (ChosenOffset - Offset));
    }
  }
  StoryLine Choice = Line("chosen: ");
  Choice.Say(Chosen).Say(" = ");
  uint64_t Byte = 0;
  if (Changed) {
    Byte = (DataNumber(Events[*Changed], "value") >> ChangeShift) & 0xFF;
    Choice.Value(*Changed, "value", NumberForm::Hex2, ChangeShift, 0xFF).Say(" (").Value(*Changed, "value", NumberForm::Decimal, ChangeShift, 0xFF);
    Choice.Say(")");
  } else if (Described && Events[*Described].Data["ratios"].contains(Chosen)) {
    const std::string Field = std::string("ratios.") + Chosen;
    Byte = DataNumber(Events[*Described], Field);
    Choice.Value(*Described, Field, NumberForm::Hex2).Say(" (").Value(*Described, Field, NumberForm::Decimal).Say(")");
  } else {
    Choice.Say("(its value is not in the trace)");
    // Any nonzero value would do: it keeps the unknown ratio from being taken for zero, which
    // would end the story below.
    Byte = 1;
  }
  const auto Hw = IndicesBetween(Events, Call, Return, "hw");
  std::vector<size_t> Writes;
  std::optional<size_t> Cpuid, MiscRead;
  for (size_t I : Hw) {
    const std::string Op = Events[I].Data.value("op", "");
    if (Op == "msr_write") Writes.push_back(I);
    if (Op == "cpuid" && !Cpuid) Cpuid = I;
    if (Op == "msr_read" && DataNumber(Events[I], "address") == kMiscEnable && !MiscRead) MiscRead = I;
  }
  if (Byte == 0 && Writes.empty()) Choice.Say(": the ratio is left unchanged, no MSR touched");
  Lines.push_back(Choice);
  if (Byte == 0) return Lines;

  // CPUID was asked and nothing was written, so the feature bit is the end of the story. Bit 7 is
  // mask 0x80: ECX 0x00000080 reads as set, 0x00000000 as clear.
  if (Cpuid && Writes.empty()) {
    StoryLine L = Line("CPUID leaf ");
    L.Value(*Cpuid, "address", NumberForm::Decimal).Say(": ECX ").Value(*Cpuid, "ecx", NumberForm::Hex8).Say(", bit ").Rule("7");
    L.Say((DataNumber(Events[*Cpuid], "ecx") & 0x80) != 0 ? " set" : " clear: no Enhanced SpeedStep, no MSR touched");
    Lines.push_back(L);
    return Lines;
  }
  // IA32_PERF_CTL before and after on each processor.
  std::map<uint64_t, std::pair<std::optional<size_t>, std::optional<size_t>>> PerfCtl;
  std::vector<size_t> MiscWrites;
  for (size_t I : Hw) {
    const TraceEvent &E = Events[I];
    const std::string Op = E.Data.value("op", "");
    const uint64_t Cpu = DataNumber(E, "cpu"), Address = DataNumber(E, "address");
    // Later events overwrite earlier ones, so a pair ends up with the last read and the last write
    // of that processor; the map keeps processors in ascending order.
    if (Address == kPerfCtl && Op == "msr_read") PerfCtl[Cpu].first = I;
    if (Address == kPerfCtl && Op == "msr_write") PerfCtl[Cpu].second = I;
    if (Address == kMiscEnable && Op == "msr_write" && Cpu == 0) MiscWrites.push_back(I);
  }
  StoryLine Msrs = Line("IA32_PERF_CTL:");
  bool First = true;
  for (const auto &[Cpu, RW] : PerfCtl) {
    // At least one half is filled, because an entry comes into being only through the two
    // assignments above.
    const auto Some = RW.first ? RW.first : RW.second;
    Msrs.Say(First ? " CPU " : ", CPU ").Value(*Some, "cpu", NumberForm::Decimal).Say(" ");
    First = false;
    if (RW.first) Msrs.Value(*RW.first, "value", NumberForm::Hex4);
    Msrs.Say(" -> ");
    RW.second ? Msrs.Value(*RW.second, "value", NumberForm::Hex4) : Msrs.Say("not written");
  }
  Lines.push_back(Msrs);
  // Exactly two writes on processor 0 are told as set and then cleared; another number of writes
  // is listed value by value further down, without that reading.
  if (MiscWrites.size() == 2) {
    StoryLine L = Line("IA32_MISC_ENABLE bit ");
    L.Rule("16").Say(" set on the boot processor for the change (").Value(MiscWrites[0], "value", NumberForm::Hex4);
    Lines.push_back(L.Say("), then cleared again (").Value(MiscWrites[1], "value", NumberForm::Hex4).Say(")"));
  } else if (MiscWrites.empty() && MiscRead && (DataNumber(Events[*MiscRead], "value") & kMiscEnableEist) != 0) {
    StoryLine L = Line("IA32_MISC_ENABLE ");
    L.Value(*MiscRead, "value", NumberForm::Hex4).Say(": bit ").Rule("16");
    Lines.push_back(L.Say(" (SpeedStep enable) already set, not written"));
  } else if (!MiscWrites.empty()) {
    StoryLine L = Line("IA32_MISC_ENABLE written on the boot processor:");
    for (size_t I : MiscWrites) L.Say(" ").Value(I, "value", NumberForm::Hex4);
    Lines.push_back(L);
  }
  for (size_t I : IndicesBetween(Events, Call, Return, "mp", "startup_all_aps_returned")) {
    if (Events[I].Data.value("status", 0ull) == 0) continue;
    const std::string Text = Events[I].Text;
    StoryLine L = Line("StartupAllAPs failed (");
    L.Quote(I, Text.substr(Text.find("returned ") + 9)).Say(")");
    // PerfCtl holds only processors with a recorded access, so a single entry for processor 0
    // shows that no application processor got as far as the register.
    const bool OnlyBsp = PerfCtl.size() == 1 && PerfCtl.begin()->first == 0;
    Lines.push_back(L.Say(OnlyBsp ? ": only the boot processor has the new ratio" : ""));
  }
  return Lines;
}

// The comma expression runs the registration while static objects are initialised, so no other
// code has to name this story; the constant exists only to trigger it.
const bool kRegistered = (RegisterHookStory(0x10037, Tell), true);

}  // namespace
}  // namespace hooksim
