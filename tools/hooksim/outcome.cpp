/*
 * Sorts a simulated boot into one exit status and puts what happened into a one-line verdict.
 * BootStatus tests the outcome in a fixed order and the first match wins; RunStatus then takes the
 * highest number over the run. VerdictLine gathers facts from the end text, the misuse events, the
 * capsule verdict, the decision rows and the variable changes, in that order, and joins them
 * behind the status. Several steps recognise a fact by searching for fixed words in event, end and
 * decision texts, so a change of that wording changes the verdict.
 */
#include "outcome.h"

#include <algorithm>

#include "sim/report/capsule_checks.h"
#include "sim/trace/printable_text.h"
#include "stories.h"
#include "summary.h"
#include "variable_changes.h"

namespace hooksim {

// The pointers lead into Boot.Events, so they hold only while Boot lives and its event list is not
// changed.
std::vector<const sim::TraceEvent *> Misuses(const sim::BootOutcome &Boot) {
  std::vector<const sim::TraceEvent *> Out;
  for (const sim::TraceEvent &E : Boot.Events) {
    if (E.Kind == "misuse") Out.push_back(&E);
  }
  return Out;
}

// The order of the tests decides: a crash hides a misuse, and a misuse hides a stop or a reset.
// The capsule verdict is looked at only for a boot that ended in a reset.
int BootStatus(const sim::BootOutcome &Boot, UINT32 BootMode) {
  if (Boot.Crashed) return Boot.SimulatorFault ? kToolFailed : kDriverCrashed;
  if (!Misuses(Boot).empty()) return kMisuseSeen;
  // rfind with position 0 is a prefix test: "stopped" further along in the text does not count.
  if (Boot.End.rfind("stopped", 0) == 0) return kBootStopped;
  if (Boot.Reset) {
    return sim::CapsuleOutcome(Boot.Events, BootMode).Decision == "refused" ? kCapsuleRefused : kResetEnded;
  }
  return kAllCompleted;
}

// Numbers without a case of their own, kDriverCrashed among them, fall to the default.
std::string StatusWord(int Status) {
  switch (Status) {
    case kAllCompleted: return "completed";
    case kToolFailed: return "failed";
    case kBadInput: return "bad_input";
    case kCapsuleRefused: return "capsule_refused";
    case kResetEnded: return "reset";
    case kBootStopped: return "stopped";
    case kMisuseSeen: return "misuse";
    default: return "crashed";
  }
}

std::string StatusText(int Status) {
  switch (Status) {
    case kBadInput: return "bad input";
    case kCapsuleRefused: return "capsule refused";
    default: return StatusWord(Status);
  }
}

namespace {

// The separator goes in only once Out holds text, so empty parts at the front leave no stray
// separator.
std::string Join(const std::vector<std::string> &Parts, const std::string &Sep) {
  std::string Out;
  for (const std::string &P : Parts) Out += (Out.empty() ? "" : Sep) + P;
  return Out;
}

// Counts matches that do not overlap, as the search goes on behind the word just found. Word must
// not be empty: the search would then find the same place for ever.
size_t Count(const std::string &Text, const std::string &Word) {
  size_t N = 0;
  for (size_t At = Text.find(Word); At != std::string::npos; At = Text.find(Word, At + Word.size())) ++N;
  return N;
}

// "warm reset" for "reset: EfiResetWarm".
std::string ResetWords(const std::string &End) {
  if (End == "reset: EfiResetCold") return "cold reset";
  if (End == "reset: EfiResetWarm") return "warm reset";
  if (End == "reset: EfiResetShutdown") return "shutdown";
  if (End == "reset: EfiResetPlatformSpecific") return "platform-specific reset";
  return End;
}

// What a crash or a stop was, without the pointers to other output the boot's end may carry
// ("(see the sanitizer report above)"): the verdict and the picture stand on their own.
std::string EndDetail(const std::string &End) {
  // Keeps what follows the first ": ", so "stopped: a wait (see above)" gives "a wait" once the
  // next step has cut the pointer. An end without ": " gives an empty detail, because both
  // branches then come to End.size().
  std::string Detail = End.substr(std::min(End.size(), End.find(": ") == std::string::npos ? End.size() : End.find(": ") + 2));
  if (const size_t See = Detail.find(" (see "); See != std::string::npos) Detail.resize(See);
  return Detail;
}

// "update capsule refused by the image binding (signature not of this image)": the first test
// that refused, with its short reason when it has one.
std::string CapsuleFact(const sim::CapsuleVerdict &V, const std::vector<sim::TraceEvent> &Events) {
  if (V.Decision != "refused") return "update capsule " + V.Decision;
  for (const sim::TraceEvent &E : Events) {
    // A check without a "passes" field counts as passed, so it is never named as the refusing
    // test.
    if (E.Kind != "capsule" || E.Data.value("op", "") != "check" || E.Data.value("passes", true)) continue;
    const std::string Reason = E.Data.value("reason", "");
    return "update capsule refused by the " + E.Data.value("test", "") + (Reason.empty() ? "" : " (" + Reason + ")");
  }
  // Reached when the verdict is a refusal but no check event in the list failed.
  return "update capsule refused";
}

}  // namespace

std::string VerdictLine(size_t Number, const sim::BootOutcome &Boot, UINT32 BootMode) {
  const int Status = BootStatus(Boot, BootMode);
  const std::vector<sim::TraceEvent> Events = WithStories(Boot.Events);
  std::vector<std::string> Facts;
  std::string ResetCause;  // the fact the boot's reset follows from, when one says so
  // Boot.Crashed is tested beside the status because a simulator fault has the status kToolFailed
  // and its detail is told here too.
  if (Boot.Crashed || Status == kBootStopped) {
    std::string Fact = EndDetail(Boot.End);
    const std::vector<CallSpan> Calls = TopLevelCalls(Events);
    // A last call whose End reaches the size of the list has no event after it, so it is named as
    // the place of the crash or stop. Calls and the size must come from the same list, the one
    // with the stories.
    if (!Calls.empty() && Calls.back().End >= Events.size()) Fact += ", in " + Calls.back().Call;
    Facts.push_back(Fact);
  }
  if (const auto Misuse = Misuses(Boot); !Misuse.empty()) {
    Facts.push_back(std::to_string(Misuse.size()) + (Misuse.size() == 1 ? " rule broken: " : " rules broken, the first: ") +
                    Misuse.front()->Text);
  }
  if (const sim::CapsuleVerdict Capsule = sim::CapsuleOutcome(Boot.Events, BootMode); Capsule.Shown) {
    // The prefix with its last space has 23 characters: "update capsule refused by the X" becomes
    // "by the X". The bare "update capsule refused" lacks that space and stays whole.
    Facts.push_back(CapsuleFact(Capsule, Boot.Events));
    // "capsule refused — by the roll-back rule", not the refusal twice.
    if (Status == kCapsuleRefused && Facts.back().rfind("update capsule refused ", 0) == 0) Facts.back().erase(0, 23);
    // Copied after the shortening, because the reset step below finds the fact again by comparing
    // the whole text.
    if (Capsule.Decision == "refused") ResetCause = Facts.back();
  }
  for (const DecisionRow &R : BootDecisions(Events, BootMode)) {
    if (R.Handler == "DriverOptionCallback") {
      const size_t Started = Count(R.Decision, "started: EFI_SUCCESS");
      // Each "started: EFI_SUCCESS" also matches "started: ", so the subtraction cannot go below
      // zero. With two successes, one other start result and one "not loaded (", this is 3 - 2 + 1
      // = 2 failed.
      const size_t Failed = Count(R.Decision, "started: ") - Started + Count(R.Decision, "not loaded (");
      std::vector<std::string> Parts;
      Parts.push_back(Started == 0 ? "no driver option started"
                                   : std::to_string(Started) + (Started == 1 ? " driver option started" : " driver options started"));
      if (Failed != 0) Parts.push_back(std::to_string(Failed) + " failed");
      // "DriverOrder -> [0001,0002]" or "DriverOrder deleted", " = EFI_..." when the write failed.
      if (const size_t At = R.Decision.find("DriverOrder "); At != std::string::npos) {
        // When no "; " follows, find gives npos and the length stays huge; substr then cuts it to
        // the end of the text.
        const std::string Part = R.Decision.substr(At, R.Decision.find("; ", At) - At);
        Parts.push_back(Part.find(" = ") == std::string::npos ? "DriverOrder pruned" : "DriverOrder not pruned (" + Part.substr(Part.find(" = ") + 3) + ")");
      }
      if (R.Decision.find("BootOrder [") != std::string::npos) Parts.push_back("BootOrder changed");
      Facts.push_back(Join(Parts, ", "));
      // Replaces a cause set by the capsule: the last row that changed BootOrder is the one the
      // reset is attached to.
      if (R.Decision.find("BootOrder [") != std::string::npos) ResetCause = Facts.back();
    } else if (R.Refusal && R.Handler != "SecureFlashAuthenticate") {
      std::string Decision = R.Decision;
      // "; " separates the facts of the finished line, so inside a fact it becomes ", ". The
      // search can resume at the same place because the new text does not match again.
      for (size_t At = Decision.find("; "); At != std::string::npos; At = Decision.find("; ", At)) Decision.replace(At, 2, ", ");
      Facts.push_back((R.Handler.empty() ? R.Call : R.Handler) + ": " + Decision);
    }
  }
  if (Boot.Reset) {
    // Searched before the variable facts are added, so the reset is attached to its cause or
    // follows the facts told so far.
    const auto Cause = std::find(Facts.begin(), Facts.end(), ResetCause);
    if (!ResetCause.empty() && Cause != Facts.end()) {
      *Cause += ": " + ResetWords(Boot.End);
    } else {
      Facts.push_back(ResetWords(Boot.End));
    }
  }
  // The variables, unless a fact named them already.
  std::vector<std::string> Changed;
  // Joined before the variables are listed, so they are compared with the earlier facts only. The
  // match is by substring.
  const std::string Told = Join(Facts, " ");
  const std::vector<VariableChangeRow> Changes = VariableChanges(Boot.VariablesBefore, Boot.VariablesAfter);
  for (const VariableChangeRow &C : Changes) {
    if (Told.find(C.Name) != std::string::npos) continue;
    Changed.push_back(C.Name + (C.Mark == '+' ? " created" : C.Mark == '-' ? " deleted" : " changed"));
  }
  // Counts just the variables not told above: four are named one by one, five become "5 variables
  // changed".
  if (Changed.size() > 4) {
    Facts.push_back(std::to_string(Changed.size()) + " variables changed");
  } else if (!Changed.empty()) {
    Facts.push_back(Join(Changed, ", "));
  } else if (Changes.empty() && !Boot.Crashed) {
    Facts.push_back("no variable changed");
  }
  return sim::PrintableLine("boot " + std::to_string(Number) + ": " + StatusText(Status) + " — " + Join(Facts, "; "));
}

// Pairs boots with the scenario's by index, so Boots must not be longer than S.Boots. No boots at
// all give kAllCompleted.
int RunStatus(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots) {
  int Worst = kAllCompleted;
  for (size_t I = 0; I < Boots.size(); ++I) {
    // The simulator failed: what the run shows is not all the scenario asked for.
    if (Boots[I].SimulatorFault) return kToolFailed;
    Worst = std::max(Worst, BootStatus(Boots[I], S.Boots[I].BootMode));
  }
  return Worst;
}

}  // namespace hooksim
