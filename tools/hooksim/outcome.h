// hooksim's exit status, for scripts: what the worst boot of the run came to. Documented in
// docs/scenarios.md; a larger number is the worse outcome and wins.
#pragma once

#include <string>
#include <vector>

#include "sim/boot_runner.h"

namespace hooksim {

enum ExitStatus : int {
  kAllCompleted = 0,    // every boot ran to the end of its steps
  kToolFailed = 1,      // hooksim failed: it could not run a boot, the simulator faulted, an output could not be written
  kBadInput = 2,        // the scenario or the command line is wrong; nothing ran
  kCapsuleRefused = 3,  // the driver refused an update capsule (and shut the machine down)
  kResetEnded = 4,      // the driver reset the machine, ending a boot before its steps were done
  kBootStopped = 5,     // a boot stopped: an endless loop, a wait that never ends
  kMisuseSeen = 6,      // the driver broke a rule of the UEFI services or the hardware
  kDriverCrashed = 7,   // the driver crashed a boot: a call of it was running
  kRunBrokeRule = 8,    // --sweep, --power-cut: a run (with a failed call, after a cut) broke a rule
};

// The status one boot comes to, and its name for machines ("completed", "capsule_refused",
// "reset", "stopped", "misuse", "crashed"; the JSON report's) and for people ("capsule
// refused", "bad input": the text's).
int BootStatus(const sim::BootOutcome &Boot, UINT32 BootMode);
std::string StatusWord(int Status);
std::string StatusText(int Status);
// One boot's verdict in one line, the line the summary begins with and --brief prints:
// "boot 1: reset — 2 driver options started, BootOrder changed: warm reset". Number counts
// from 1; BootMode is the scenario's for the boot (the trace does not show it).
std::string VerdictLine(size_t Number, const sim::BootOutcome &Boot, UINT32 BootMode);
// The worst of the boots' statuses.
int RunStatus(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots);
// Misuse events of a boot.
std::vector<const sim::TraceEvent *> Misuses(const sim::BootOutcome &Boot);

}  // namespace hooksim
