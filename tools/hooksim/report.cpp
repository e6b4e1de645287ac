/*
 * Turns a scenario and the outcomes of its boots into hooksim's text report or its JSON report.
 * TextReport gives the verdicts and the result first, then the variables at the start, then for
 * each boot that ran the trace, when asked for, and the summary. JsonReport walks the same
 * outcomes into one object per boot. Both make the event list with WithStories once per boot and
 * use that one list for the events and the decisions. Outcomes and scenario boots are paired by
 * index, so Boots may be shorter than S.Boots but not longer.
 */
#include "report.h"

#include <cstdio>
#include <set>
#include <sstream>

#include "outcome.h"
#include "sim/devices/device_events.h"
#include "sim/firmware/platform.h"
#include "sim/report/capsule_checks.h"
#include "sim/trace/guid_names.h"
#include "sim/trace/printable_text.h"
#include "sim/trace/variable_describe.h"
#include "stories.h"
#include "summary.h"
#include "variable_changes.h"
#include "host/json/hex_text.h"

namespace hooksim {
namespace {

using jsonvalues::HexText;

// An event without an "op" gives an empty string, which matches none of the names it is compared
// with. Data must be a JSON object, as value() throws on other types.
std::string Op(const sim::TraceEvent &E) { return E.Data.value("op", std::string()); }

// A variable's whole value, its attributes named as the variable rows name them.
std::string DescribeValue(const sim::VariableKey &Key, const sim::Variable &V) {
  return AttributeNames(V.Attributes) + ", " + std::to_string(V.Data.size()) + " bytes: " +
         sim::DescribeVariableData(Key.first, Key.second, V.Data);
}

// The first match decides. Stories and policy events carry no flag that is read here, so their
// tone hangs on the words "refused" and "failed" in their text. A capsule event other than a check
// stays plain.
Tone EventTone(const sim::TraceEvent &E) {
  if (E.Kind == "misuse") return Tone::Misuse;
  if (E.Kind == "reset") return Tone::Refusal;
  if (E.Kind == "capsule" && Op(E) == "check") return E.Data.value("passes", true) ? Tone::Decision : Tone::Refusal;
  if (E.Kind == "story" || E.Kind == "policy") {
    return E.Text.find("refused") != std::string::npos || E.Text.find("failed") != std::string::npos ? Tone::Refusal
                                                                                                     : Tone::Decision;
  }
  return Tone::Plain;
}

// The events of one boot as the trace shows them: nested inside hook calls and callbacks, runs
// of identical events once with a count, runs of timer waits as one line, the filters applied.
void PrintTrace(std::ostringstream &Out, const sim::BootOutcome &B, const std::vector<sim::TraceEvent> &Events,
                const ReportOptions &Options) {
  // A boot whose clock never moved shows no times, as if NoTime were set.
  const bool Time = !Options.NoTime && B.TimeUs != 0;
  // The 16 must match the width of "[" + StoryTime + "] ", or the kinds of story lines no longer
  // stand under the others. Line's wrap indent counts on the same width.
  const std::string Blank(Time ? 16 : 0, ' ');
  const auto Stamp = [&](const sim::TraceEvent &E) {
    // Story lines carry their steps' own times; a second clock beside them would only confuse.
    if (!Time) return std::string();
    return E.Kind == "story" ? Blank : "[" + StoryTime(E.TimeUs) + "] ";
  };
  // Which events pass the filters, with the depth each is shown at.
  struct Shown {
    // Points into Events, which must not change while the list is in use.
    const sim::TraceEvent *E;
    int Depth;
  };
  std::vector<Shown> List;
  // Depth and OpenHooks follow every event, also those the filters drop, so an event shown from
  // inside a hidden call keeps its true indent.
  int Depth = 0;
  std::vector<uint32_t> OpenHooks;
  for (const sim::TraceEvent &E : Events) {
    const std::string O = Op(E);
    const bool Closes = (E.Kind == "hook" || E.Kind == "callback" || E.Kind == "call") && O == "returned";
    // Lowered before the event is listed, so a "returned" line stands level with its call. The
    // test for zero keeps an unmatched return from making the depth negative.
    if (Closes && Depth > 0) --Depth;
    const bool HookCall = E.Kind == "hook" && O == "call";
    // Pushed before the hook filter runs, and popped only after the event is listed, so the call
    // and return lines of a chosen hook pass the filter themselves.
    if (HookCall) OpenHooks.push_back(E.Data.value("hook", 0u));
    bool Pass = true;
    // The filters can only take events away: a pool event stays hidden without Verbose even when
    // Kinds names "pool".
    if (E.Kind == "pool" && !Options.Verbose) Pass = false;
    if (E.Kind == "hw" && E.Data.value("decoded", false) && !Options.Hardware) Pass = false;
    if (!Options.Kinds.empty() && Options.Kinds.count(E.Kind) == 0) Pass = false;
    if (!Options.Hooks.empty()) {
      bool Inside = false;
      // A match with one open hook is enough, not just with the innermost. If hook 5 is chosen and
      // hook 7 is called inside it, the events inside 7 are shown too.
      for (uint32_t H : OpenHooks) Inside |= Options.Hooks.count(H) != 0;
      Pass = Pass && Inside;
    }
    if (Pass) List.push_back({&E, Depth});
    if (E.Kind == "hook" && O == "returned" && !OpenHooks.empty()) OpenHooks.pop_back();
    // Raised after the event is listed, so the call keeps the outer depth and what runs inside it
    // goes one step further in.
    if (HookCall || (E.Kind == "call" && O == "call") || (E.Kind == "callback" && O == "run")) ++Depth;
  }
  // Prints one event: stamp, kind padded to 9 columns, two spaces for each depth, then the text.
  // Wrapped lines hang two columns behind the start of the text: with times and at depth 2 that is
  // 16 + 9 + 4 + 2 = 31.
  const auto Line = [&](const sim::TraceEvent &E, int At, const std::string &Text) {
    char Kind[16];
    std::snprintf(Kind, sizeof(Kind), "%-9s", E.Kind.c_str());
    std::string Body = sim::PrintableText(Text);
    // A decoding of several lines keeps its own indent under the event.
    Out << Options.Term.Wrap(Stamp(E) + Kind + std::string(2 * static_cast<size_t>(At), ' ') +
                                 Options.Term.Paint(Body, EventTone(E)),
                             (Time ? 16 : 0) + 9 + 2 * static_cast<size_t>(At) + 2)
        << "\n";
  };
  const sim::TraceEvent *Repeated = nullptr;
  size_t Repeats = 0;
  uint64_t LastRepeatUs = 0;
  int RepeatDepth = 0;
  // Closes a run of identical events. Five in a row print the first in full and then "... 4 more
  // times", stamped with the time of the last. It has to run before the next event is printed and
  // once after the loop, or a count is lost or lands under the wrong line.
  const auto EndRun = [&] {
    if (Repeats != 0) {
      Out << (Time ? "[" + StoryTime(LastRepeatUs) + "] " : "") << std::string(9 + 2 * static_cast<size_t>(RepeatDepth), ' ')
          << "... " << Repeats << " more " << (Repeats == 1 ? "time" : "times") << "\n";
    }
    Repeats = 0;
  };
  for (size_t At = 0; At < List.size(); ++At) {
    const sim::TraceEvent &E = *List[At].E;
    // Compares with the last event that was printed, by kind and text; time, data and depth may
    // differ. Stories are never folded.
    if (Repeated != nullptr && E.Kind == Repeated->Kind && E.Text == Repeated->Text && E.Kind != "story") {
      ++Repeats;
      LastRepeatUs = E.TimeUs;
      continue;
    }
    EndRun();
    Repeated = &E;
    RepeatDepth = List[At].Depth;
    // A run of timer waits with nothing shown between them (a handshake that keeps waiting, a
    // poll) is one line.
    size_t Last = At;
    // Looks ahead in the filtered list, so waits count as neighbours when what lay between them is
    // hidden. Waits with the same text are folded here as well, since the first of them takes the
    // whole run before a repeat can be counted.
    while (Op(E) == "pm_timer_wait" && Last + 1 < List.size() && List[Last + 1].E->Kind == "device" &&
           Op(*List[Last + 1].E) == "pm_timer_wait") {
      ++Last;
    }
    if (Last > At) {
      // Shortest starts at the largest value so that the first wait replaces it. Waits of 10, 10
      // and 30 us give 10 as shortest, 30 as longest and 50 in all; with equal waits the " to "
      // part is left out.
      uint64_t Shortest = ~0ULL, Longest = 0, Total = 0;
      for (size_t I = At; I <= Last; ++I) {
        const uint64_t Us = List[I].E->Data.value("us", uint64_t{0});
        Shortest = std::min(Shortest, Us);
        Longest = std::max(Longest, Us);
        Total += Us;
      }
      Line(E, List[At].Depth,
           "PM timer: " + std::to_string(Last - At + 1) + " waits of " + sim::DurationText(Shortest) +
               (Longest != Shortest ? " to " + sim::DurationText(Longest) : "") + ", " + sim::DurationText(Total) + " in all");
      // Moves to the last wait of the run; the loop's own step then goes on to the first event
      // behind it.
      At = Last;
      continue;
    }
    Line(E, List[At].Depth, E.Text);
  }
  // A run that reaches the end of the list has no next event to close it.
  EndRun();
}

// The writes that stored what was already stored, when there are any: each still wears a flash
// store.
std::string IdenticalWrites(const sim::BootOutcome &B) {
  // Empty when there are none, so callers can append the result without a test; the leading space
  // belongs to the text for that reason.
  if (B.IdenticalNonVolatileWrites == 0) return "";
  return " (" + std::to_string(B.IdenticalNonVolatileWrites) + " of them storing what was already stored)";
}

// The variables a boot changed, each with what changed in it (the summary's and the trace's
// end alike).
void PrintVariableChanges(std::ostringstream &Out, const sim::BootOutcome &B, const ReportOptions &Options) {
  const Terminal &T = Options.Term;
  const std::vector<VariableChangeRow> Changes = VariableChanges(B.VariablesBefore, B.VariablesAfter);
  Out << T.Paint("Variables changed:", Tone::Heading) << (Changes.empty() ? " none" : "") << "\n";
  for (const VariableChangeRow &C : Changes) {
    // Variables under gEfiGlobalVariableGuid are shown by name alone; the others carry their GUID
    // to tell apart equal names.
    const std::string Name = C.Name + (C.Guid == "gEfiGlobalVariableGuid" ? "" : " (" + C.Guid + ")");
    Out << T.Wrap("  " + std::string(1, C.Mark) + " " + sim::PrintableLine(Name) + "  " + C.Attributes + "  " +
                      sim::PrintableLine(C.Change),
                  4)
        << "\n";
  }
}

// After the trace: how the boot ended and the variables it changed.
void PrintTraceEnd(std::ostringstream &Out, const sim::BootOutcome &B, size_t Index, const ReportOptions &Options) {
  Out << "-- Boot " << Index + 1 << " " << sim::PrintableLine(B.End) << " at " << StoryTime(B.TimeUs) << "; " << B.NonVolatileWrites
      << " non-volatile variable writes" << IdenticalWrites(B) << "; " << B.PoolOutstanding << " pool buffers left allocated";
  // Buffers kept for the whole boot have a count of their own and are named only when there are
  // some.
  if (B.PoolResident != 0) Out << " (and " << B.PoolResident << " kept for the whole boot)";
  if (!B.ImagesLeaked.empty()) Out << "; " << B.ImagesLeaked.size() << " images loaded and never started or unloaded";
  Out << "\n";
  PrintVariableChanges(Out, B, Options);
}

void PrintSummary(std::ostringstream &Out, const sim::BootOutcome &B, size_t Index, uint32_t BootMode,
                  const std::vector<sim::TraceEvent> &Events, const ReportOptions &Options) {
  const Terminal &T = Options.Term;
  const bool Time = !Options.NoTime && B.TimeUs != 0;
  const std::vector<DecisionRow> Rows = BootDecisions(Events, BootMode);
  // "none" is decided before the hook filter: when the filter hides all the rows, the heading
  // stands without them and does not say that the driver was never called.
  Out << T.Paint("Decisions:", Tone::Heading) << (Rows.empty() ? " none (the driver was never called)" : "") << "\n";
  for (const DecisionRow &R : Rows) {
    if (!Options.Hooks.empty() && R.Call.rfind("hook ", 0) == 0) {
      // "hook " is five characters, and what follows is read as hexadecimal, so "hook 1f" is hook
      // 31. stoul throws when no digits follow. Rows whose call does not begin with "hook " are
      // shown whatever hooks were chosen.
      const uint32_t Hook = static_cast<uint32_t>(std::stoul(R.Call.substr(5), nullptr, 16));
      if (Options.Hooks.count(Hook) == 0) continue;
    }
    char Call[40];
    // Pads the call to 21 columns so the handlers line up. A longer call moves its own row to the
    // right and is cut at 39 characters, the size of the buffer less its end mark.
    std::snprintf(Call, sizeof(Call), "%-21s", R.Call.c_str());
    std::string Text = sim::PrintableLine(R.Decision) + (R.Reason.empty() ? "" : " — " + sim::PrintableLine(R.Reason));
    Out << T.Wrap("  " + (Time ? "[" + StoryTime(R.TimeUs) + "] " : "") + Call + " " +
                      (R.Handler.empty() ? "" : R.Handler + ": ") + T.Paint(Text, R.Refusal ? Tone::Refusal : Tone::Decision),
                  6)
        << "\n";
  }
  // An empty line means the boot has no capsule verdict to show. The tone is read from the
  // finished line, decision and reason together.
  if (const std::string Capsule = UpdateCapsuleLine(B, BootMode); !Capsule.empty()) {
    const bool Refused = Capsule.find("refused") != std::string::npos;
    Out << T.Wrap(T.Paint(Capsule, Refused ? Tone::Refusal : Tone::Decision), 4) << "\n";
  }
  // These pointers lead into B.Events, not into the list with the stories; B outlives both uses.
  const auto Misuse = Misuses(B);
  if (!Misuse.empty()) {
    Out << T.Paint("Misuse: " + std::to_string(Misuse.size()) + (Misuse.size() == 1 ? " rule broken" : " rules broken"), Tone::Misuse)
        << "\n";
    for (const sim::TraceEvent *E : Misuse) {
      Out << T.Wrap("  " + (Time ? "[" + StoryTime(E->TimeUs) + "] " : "") + T.Paint(sim::PrintableLine(E->Text), Tone::Misuse), 4)
          << "\n";
    }
  }
  if (Options.Trace) return;  // the trace's end told the variables and the figures
  PrintVariableChanges(Out, B, Options);
  Out << "Boot " << Index + 1 << " " << sim::PrintableLine(B.End) << "; " << B.NonVolatileWrites << " non-volatile variable "
      << (B.NonVolatileWrites == 1 ? "write" : "writes") << IdenticalWrites(B) << "; " << B.PoolOutstanding
      << " pool buffers left allocated";
  if (B.PoolResident != 0) Out << " (and " << B.PoolResident << " kept for the whole boot)";
  if (!B.ImagesLeaked.empty()) Out << "; " << B.ImagesLeaked.size() << " images loaded and never started or unloaded";
  Out << "; simulated time " << sim::DurationText(B.TimeUs) << "\n";
}

// Narrows the value to the 32 bits BootModeName takes. JsonReport passes a uint32_t, so nothing is
// lost.
std::string EnclosingText(uint64_t Mode) { return BootModeName(static_cast<uint32_t>(Mode)); }

// Event data for machines: statuses by name beside their value, hook ids, addresses, register
// values and register numbers as hex strings (common JSON tools round integers above 2^53, and
// a register reads best as the hex the trace's text shows), text escaped. A story's data holds
// positions in its text and indices of events, which stay numbers.
const std::set<std::string> kHexKeys = {"status", "hook", "address", "value"};
// Looked up only when Registers is set, which JsonReport does for events other than stories. A key
// listed here stays a number in a story's data.
const std::set<std::string> kRegisterKeys = {"register", "offset", "port", "opcode", "bus", "secondary", "subordinate", "command",
                                             "pad", "pm1_enable", "ec_register_1", "ebx", "ecx", "edx", "data"};

// Rebuilds the value from the inside out. Key is the name the value stands under in its object and
// decides whether a number becomes hex. Array elements are passed on without a key, so the numbers
// of an array under "data" stay numbers unless they are too large.
nlohmann::json ForMachines(const nlohmann::json &V, bool Registers, const std::string &Key = "") {
  if (V.is_object()) {
    nlohmann::json Out = nlohmann::json::object();
    for (const auto &[K, Item] : V.items()) {
      Out[sim::PrintableLine(K)] = ForMachines(Item, Registers, K);
      // The name goes beside the status in the new object, and the number itself has become hex by
      // then. A status stored as a signed number gets no name.
      if (K == "status" && Item.is_number_unsigned()) Out["status_name"] = sim::StatusName(Item.get<uint64_t>());
    }
    return Out;
  }
  if (V.is_array()) {
    nlohmann::json Out = nlohmann::json::array();
    for (const auto &Item : V) Out.push_back(ForMachines(Item, Registers));
    return Out;
  }
  const bool Hex = kHexKeys.count(Key) != 0 || (Registers && kRegisterKeys.count(Key) != 0);
  // The limit itself, 2^53, still goes out as a number; one more turns into hex under whatever key
  // it stands.
  if (V.is_number_unsigned() && (Hex || V.get<uint64_t>() > (1ULL << 53))) return HexText(V.get<uint64_t>());
  // Catches numbers stored as signed, which the test for unsigned misses. A negative one stays a
  // plain number, because the cast would make a huge value of it.
  if (V.is_number_integer() && Hex && V.get<int64_t>() >= 0) return HexText(static_cast<uint64_t>(V.get<int64_t>()));
  if (V.is_string()) return sim::PrintableText(V.get<std::string>());
  if (V.is_binary()) return nlohmann::json(V.get_binary());
  return V;
}

}  // namespace

// Modes without a name here are given in decimal: 0x11 reads "boot mode 17".
std::string BootModeName(uint32_t Mode) {
  switch (Mode) {
    case 0x00: return "BOOT_WITH_FULL_CONFIGURATION";
    case 0x05: return "BOOT_ON_S4_RESUME";
    case 0x12: return "BOOT_ON_FLASH_UPDATE";
    default: return "boot mode " + std::to_string(Mode);
  }
}

// The set is built on the first call and kept in a static, so the reference stays good for the
// rest of the program. PrintTrace compares kinds by exact spelling, so a name here must be written
// as the events write it.
const std::set<std::string> &EventKinds() {
  static const std::set<std::string> kKinds = {"bootopt", "call",   "callback", "capsule", "connect",  "device", "dxe",
                                               "ec",      "event",  "group",    "handler", "hook",     "hw",     "image",
                                               "misuse",  "mp",     "notify",   "platform", "policy",  "pool",   "protocol",
                                               "reset",   "screen", "sibling",  "signature", "story",  "tbt",    "time",
                                               "variable"};
  return kKinds;
}

// Empty when the verdict is not to be shown, which PrintSummary takes as the sign to print no
// line.
std::string UpdateCapsuleLine(const sim::BootOutcome &Boot, uint32_t BootMode) {
  const sim::CapsuleVerdict V = sim::CapsuleOutcome(Boot.Events, BootMode);
  if (!V.Shown) return "";
  return "Update capsule: " + V.Decision + " — " + sim::PrintableLine(V.Reason);
}

// Each boot that ran gives one line, numbered from 1, and the boots that did not run follow in a
// single line.
std::string VerdictText(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots) {
  std::string Out;
  for (size_t I = 0; I < Boots.size(); ++I) Out += VerdictLine(I + 1, Boots[I], S.Boots[I].BootMode) + "\n";
  return Out + NotRunText(S, Boots);
}

std::string NotRunText(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots) {
  std::string Out;
  if (Boots.size() < S.Boots.size()) {
    // The first boot without an outcome, counted from 1. With two of five boots run the text is
    // "boots 3 to 5: not run — boot 2 crashed"; with two of three it is "boot 3: not run — boot 2
    // crashed".
    const size_t First = Boots.size() + 1;
    Out += (First == S.Boots.size() ? "boot " + std::to_string(First) : "boots " + std::to_string(First) + " to " + std::to_string(S.Boots.size())) +
           ": not run — boot " + std::to_string(Boots.size()) + " crashed\n";
  }
  return Out;
}

// Shows the same number RunStatus gives, so the text and the exit status agree when the caller
// exits with that value. Misuse has its own tone; other statuses above 0 share the refusal tone.
std::string ResultLine(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots, const Terminal &T) {
  const int Status = RunStatus(S, Boots);
  return T.Paint("Result: " + StatusText(Status) + " (exit status " + std::to_string(Status) + ")",
                 Status == 0 ? Tone::Decision : Status == kMisuseSeen ? Tone::Misuse : Tone::Refusal) +
         "\n";
}

std::string ScenarioHeading(const sim::Scenario &S, const Terminal &T) {
  return T.Paint("Scenario: " + sim::PrintableLine(S.Name.empty() ? "(unnamed)" : S.Name), Tone::Heading) + "\n";
}

std::string TextReport(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots, const ReportOptions &Options) {
  const Terminal &T = Options.Term;
  // Verdict lines printed as the boots ended leave only the boots that never ran to tell.
  const std::string Verdicts = Options.VerdictsPrinted ? NotRunText(S, Boots) : VerdictText(S, Boots);
  // Brief output has no heading and no result line. It is empty when the verdicts were printed
  // before and all the boots ran.
  if (Options.Brief) return Verdicts;
  std::ostringstream Out;
  // The verdict first: how each boot ended and what it came to, then the detail.
  if (!Options.VerdictsPrinted) Out << ScenarioHeading(S, T);
  Out << Verdicts << ResultLine(S, Boots, T);
  if (!S.Description.empty()) Out << "\n" << T.Wrap("  " + sim::PrintableLine(S.Description), 0) << "\n";
  // What the driver finds (Driver#### options among it, decoded), before anything changes it.
  if (!S.InitialVariables.All().empty()) {
    Out << "\nVariables at the start:\n";
    // Name and GUID together are the key, so the same name can appear more than once under
    // different GUIDs.
    for (const auto &[Key, V] : S.InitialVariables.All()) {
      Out << T.Wrap(sim::PrintableText("  \"" + sim::Utf16ToString(Key.first) + "\" " + sim::GuidName(Key.second) + ": " +
                                       DescribeValue(Key, V)),
                    4)
          << "\n";
    }
  }
  // Runs over the outcomes, not the scenario's boots, so a boot that never ran gets no section;
  // the heading still counts against the scenario's total.
  for (size_t I = 0; I < Boots.size(); ++I) {
    const sim::BootOutcome &B = Boots[I];
    Out << "\n" << T.Paint("== Boot " + std::to_string(I + 1) + " of " + std::to_string(S.Boots.size()) + ": " +
                               BootModeName(S.Boots[I].BootMode) + " ==",
                           Tone::Heading)
        << "\n";
    // One list serves the trace and the summary. The trace holds pointers into it, so it must stay
    // as it is until both are done.
    const std::vector<sim::TraceEvent> Events = WithStories(B.Events);
    if (Options.Trace) {
      // The trace and its end come before the summary, which stops short of the variables and
      // figures when Trace is set because they were told here.
      PrintTrace(Out, B, Events, Options);
      PrintTraceEnd(Out, B, I, Options);
    }
    PrintSummary(Out, B, I, S.Boots[I].BootMode, Events, Options);
  }
  if (Boots.size() < S.Boots.size()) {
    Out << "\nBoots " << Boots.size() + 1 << " to " << S.Boots.size() << " did not run: the driver crashed boot " << Boots.size()
        << "\n";
  }
  Out << "\n" << ResultLine(S, Boots, T);
  return Out.str();
}

// Fills "boots" with one object for each outcome, so the array is shorter than the scenario when a
// crash ended the run. The top-level status and word come from RunStatus, the ones inside a boot
// from BootStatus.
nlohmann::json JsonReport(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots) {
  const int Status = RunStatus(S, Boots);
  nlohmann::json Out = {{"scenario", sim::PrintableText(S.Name)},
                        {"description", sim::PrintableText(S.Description)},
                        {"exit_status", Status},
                        {"outcome", StatusWord(Status)},
                        {"boots", nlohmann::json::array()}};
  for (size_t I = 0; I < Boots.size(); ++I) {
    const sim::BootOutcome &B = Boots[I];
    const uint32_t Mode = S.Boots[I].BootMode;
    const std::vector<sim::TraceEvent> Events = WithStories(B.Events);
    nlohmann::json JsonEvents = nlohmann::json::array();
    // Holds positions in the event list, not hook ids as the stack in PrintTrace does.
    std::vector<size_t> OpenHooks;
    for (size_t K = 0; K < Events.size(); ++K) {
      const sim::TraceEvent &E = Events[K];
      const std::string O = Op(E);
      if (E.Kind == "hook" && O == "call") OpenHooks.push_back(K);
      // "hook_call" is the index of the innermost open hook call, or null outside one. With calls
      // at 4 and 6 returning at 10 and 8, event 7 gives 6 and event 9 gives 4. As the push comes
      // before this and the pop after it, a call and its return both give the call's own index.
      JsonEvents.push_back({{"index", K},
                            {"time_us", E.TimeUs},
                            {"kind", E.Kind},
                            {"text", sim::PrintableText(E.Text)},
                            {"hook_call", OpenHooks.empty() ? nlohmann::json() : nlohmann::json(OpenHooks.back())},
                            {"data", ForMachines(E.Data, E.Kind != "story")}});
      if (E.Kind == "hook" && O == "returned" && !OpenHooks.empty()) OpenHooks.pop_back();
    }
    nlohmann::json Decisions = nlohmann::json::array();
    for (const DecisionRow &R : BootDecisions(Events, Mode)) {
      Decisions.push_back({{"call", R.Call},
                           {"handler", R.Handler},
                           {"decision", sim::PrintableText(R.Decision)},
                           {"reason", sim::PrintableText(R.Reason)},
                           {"event", R.Event},
                           {"time_us", R.TimeUs},
                           {"refusal", R.Refusal}});
    }
    nlohmann::json Changes = nlohmann::json::array();
    for (const VariableChangeRow &C : VariableChanges(B.VariablesBefore, B.VariablesAfter)) {
      // "before" is null for a created variable and "after" for a deleted one, so a missing value
      // cannot be mistaken for an empty text.
      nlohmann::json J = {{"change", C.Mark == '+' ? "created" : C.Mark == '-' ? "deleted" : "changed"},
                          {"name", sim::PrintableText(C.Name)},
                          {"guid", C.Guid},
                          {"attribute_names", C.Attributes},
                          {"before", C.Mark == '+' ? nlohmann::json() : nlohmann::json(sim::PrintableText(C.Before))},
                          {"after", C.Mark == '-' ? nlohmann::json() : nlohmann::json(sim::PrintableText(C.After))}};
      // A deleted variable exists only in the store from before the boot; a created or changed one
      // is read as the boot left it.
      const sim::VariableStore &Store = C.Mark == '-' ? B.VariablesBefore : B.VariablesAfter;
      for (const auto &[Key, V] : Store.All()) {
        // The row carries the name and GUID as text, so the store's keys are turned into the same
        // text to find the variable again.
        if (sim::Utf16ToString(Key.first) != C.Name || sim::GuidName(Key.second) != C.Guid) continue;
        J["attributes"] = V.Attributes;
        // A deleted variable gets just the attributes it had; its last value is told by "before".
        if (C.Mark != '-') {
          J["data"] = V.Data;
          J["decoded"] = sim::PrintableText(sim::DescribeVariableData(Key.first, Key.second, V.Data));
        }
      }
      Changes.push_back(J);
    }
    nlohmann::json Misuse = nlohmann::json::array();
    for (const sim::TraceEvent *E : Misuses(B)) Misuse.push_back(sim::PrintableText(E->Text));
    const sim::CapsuleVerdict Capsule = sim::CapsuleOutcome(B.Events, Mode);
    const int BootStatusValue = BootStatus(B, Mode);
    std::string ResetType;
    // "reset: " is seven characters, so "reset: EfiResetWarm" gives "EfiResetWarm". Without a
    // reset, or with an end worded otherwise, the type stays empty and goes out as null.
    if (B.Reset && B.End.rfind("reset: ", 0) == 0) ResetType = B.End.substr(7);
    Out["boots"].push_back({{"boot", I + 1},
                            {"boot_mode", EnclosingText(Mode)},
                            {"boot_mode_value", HexText(Mode)},
                            {"end", sim::PrintableText(B.End)},
                            {"outcome", StatusWord(BootStatusValue)},
                            {"exit_status", BootStatusValue},
                            {"reset", ResetType.empty() ? nlohmann::json() : nlohmann::json(ResetType)},
                            {"time_us", B.TimeUs},
                            {"nv_writes", B.NonVolatileWrites},
                            {"nv_identical_writes", B.IdenticalNonVolatileWrites},
                            {"pool_outstanding", B.PoolOutstanding},
                            {"pool_resident", B.PoolResident},
                            {"images_leaked", B.ImagesLeaked},
                            {"capsule", Capsule.Shown ? nlohmann::json{{"decision", Capsule.Decision},
                                                                        {"reason", sim::PrintableText(Capsule.Reason)}}
                                                      : nlohmann::json()},
                            {"misuse", Misuse},
                            {"decisions", Decisions},
                            {"events", JsonEvents},
                            {"variables_changed", Changes}});
  }
  return Out;
}

}  // namespace hooksim
