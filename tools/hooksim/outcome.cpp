#include "outcome.h"

#include <algorithm>

#include "sim/report/capsule_checks.h"
#include "sim/trace/printable_text.h"

namespace hooksim {

std::vector<const sim::TraceEvent *> Misuses(const sim::BootOutcome &Boot) {
  std::vector<const sim::TraceEvent *> Out;
  for (const sim::TraceEvent &E : Boot.Events) {
    if (E.Kind == "misuse") Out.push_back(&E);
  }
  return Out;
}

int BootStatus(const sim::BootOutcome &Boot, UINT32 BootMode) {
  if (Boot.Crashed) return Boot.SimulatorFault ? kToolFailed : kDriverCrashed;
  if (!Misuses(Boot).empty()) return kMisuseSeen;
  if (Boot.End.rfind("stopped", 0) == 0) return kBootStopped;
  if (Boot.Reset) {
    return sim::CapsuleOutcome(Boot.Events, BootMode).Decision == "refused" ? kCapsuleRefused : kResetEnded;
  }
  return kAllCompleted;
}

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

int RunStatus(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots) {
  int Worst = kAllCompleted;
  for (size_t I = 0; I < Boots.size(); ++I) {
    // The simulator failed: what the run shows is not all the scenario asked for.
    if (Boots[I].SimulatorFault) return kToolFailed;
    Worst = std::max(Worst, BootStatus(Boots[I], S.Boots[I].BootMode));
  }
  return Worst;
}

std::string BootVerdictLine(const sim::Scenario &S, size_t Index, const sim::BootOutcome &Boot) {
  const int Status = BootStatus(Boot, S.Boots[Index].BootMode);
  std::string Line = "boot " + std::to_string(Index + 1) + ": " + StatusWord(Status);
  if (Boot.End != "completed") Line += " — " + sim::PrintableLine(Boot.End);
  return Line;
}

}  // namespace hooksim
