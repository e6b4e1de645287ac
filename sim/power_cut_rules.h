// The rules every run of the power-cut checker (sim/power_cut.h) must keep, and what it knows
// of the uncut run and of the boots after a cut to judge them. A broken rule names the rule,
// the variable when there is one, and what differs. The rules (docs/scenarios.md lists them,
// and every difference "it settles" allows, with its reason):
//
//   - it settles: after the boots that follow the cut, or at most two extra boots, every
//     non-volatile variable the driver wrote (in the uncut run or after the cut) holds the
//     names, attributes and bytes the uncut run's last boot left;
//   - no boot loop: the boots after the cut end in no reset the uncut run's boots from the cut
//     boot on did not also end in, and in at most one warm reset more than they did;
//   - nothing lost: every DriverOrder entry the uncut run kept is still there; a raised
//     TbtEnumerationModeSync is still raised when the cut left it, or Setup holds what the
//     sync stored with its clearing; MemoryTypeInformation is the table from before the boot
//     or the one the boot wrote, and is never gone unless the uncut run deleted it too; LWO
//     is a usable record or absent (unless it is the record the boot started with), and a
//     usable record it started with is never replaced; after a cut in a boot that refused an
//     update capsule, the next flash-update boot with the same capsule is refused again;
//   - no crash, no stopped boot, no misuse, no sanitizer finding, no pool left at the end of a
//     boot that was not ended by a reset.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/boot_runner.h"
#include "sim/firmware/variable_store.h"
#include "sim/scenario/scenario.h"

namespace sim {

struct RuleBreak {
  std::string Rule;      // "it settles", "no boot loop", "nothing lost", "no misuse", ...
  std::string Variable;  // "\"Setup\" gSetupVariableGuid", or "" when the rule names none
  std::string Text;      // what differs
};

// A moment power was lost at.
struct CutPoint {
  uint64_t Number = 0;   // from 1, in the order of the uncut run
  size_t Boot = 0;       // the scenario's boot it falls in, from 0
  std::string What;      // the write, reset or hook end, as the trace tells it
  std::string Variable;  // the variable written, for a write
};

using VariableKeys = std::set<VariableKey, VariableKeyLess>;

// The uncut run.
struct UncutRun {
  const Scenario *S = nullptr;
  std::vector<BootOutcome> Boots;
  std::vector<VariableStore> Starts;  // the non-volatile store as each boot's driver started
  std::vector<VariableStore> Ends;    // the non-volatile store each boot left
  VariableKeys DriverWrites;          // non-volatile variables the driver wrote, any boot
  std::vector<std::string> CapsuleDecisions;  // per boot: "accepted", "refused" or ""
  // Per boot that refused a capsule: what the same flash-update boot decides after the uncut
  // run's last boot.
  std::vector<std::optional<std::string>> CapsuleAgain;
};

// A boot run after a cut.
struct BootAfterCut {
  std::string Label;  // "the re-run of boot 2", "boot 3", "extra boot 1", ...
  UINT32 WrittenBootMode = 0;  // the boot mode of the scenario's boot it was made from
  bool Cold = false;           // made by ColdBootAfterPowerLoss
  BootOutcome Outcome;         // misuse, capsule and reset events only
  VariableStore End;           // the non-volatile store it left
  VariableKeys DriverWrites;
};

// What followed one cut: the re-run of the cut boot, the remaining boots, the extra boots,
// and the flash-update boot that checks a capsule refusal.
struct Continuation {
  size_t CutBoot = 0;
  VariableStore Left;  // what the cut left
  std::vector<BootAfterCut> Boots;
  size_t ExtraBoots = 0;  // of Boots, the last ones: the scenario's last boot again, cold
  std::optional<BootAfterCut> CapsuleAgain;
};

// The usual rules for one boot: crash, stopped boot, misuse, sanitizer lines, pool left.
std::vector<RuleBreak> UsualRules(const BootOutcome &Boot, const std::string &Label);

// Where the continuation's last store differs from the uncut run's in a variable the driver
// wrote, less what an allowance covers: empty once the run has settled.
std::vector<RuleBreak> Unsettled(const UncutRun &U, const Continuation &C);

// Every rule for the run cut at Point, with BeforeCut the store just before the cut moment.
std::vector<RuleBreak> JudgeRun(const UncutRun &U, const CutPoint &Point, const VariableStore &BeforeCut,
                                const Continuation &C);

// The variable's name as reports show it: "\"Setup\" gSetupVariableGuid".
std::string VariableLabel(const VariableKey &Key);

}  // namespace sim
