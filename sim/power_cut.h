// The power-cut checker: a scenario is run once, uncut, to list the moments power can fail at
// (its cut points): every SetVariable of a non-volatile variable the driver makes, successful
// or not, every ResetSystem, and the end of every hook call. Then for each cut point two runs:
// power lost just before the write takes effect, and just after it (a variable store writes
// each variable whole, so no write is ever torn; ResetSystem and a hook's end change nothing,
// so their two runs start alike). What survives a cut is the non-volatile store as the uncut
// run had it at that moment; the boot that was cut is then run again as a cold boot after a
// power loss (ColdBootAfterPowerLoss), the scenario's remaining boots follow as written, and
// each run must keep the rules of sim/power_cut_rules.h.
//
// Runs that start from the same store in the same boot come out alike (a boot depends on
// nothing else), so each such start is run once and judged for every run that shares it. The
// runs are spread over worker processes forked after the uncut run; each boot still runs in a
// process of its own.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/boot_runner.h"
#include "sim/power_cut_rules.h"
#include "sim/scenario/scenario.h"

namespace sim {

struct PowerCutOptions {
  unsigned Jobs = 0;                 // worker processes; 0: the machine's processors, at most 8
  std::ostream *Progress = nullptr;  // progress while it runs (a terminal), or none
  BootBody Body;                     // what every boot runs instead of the scenario's steps (tests)
};

// What broke in one run: Point 0 is the uncut run.
struct PowerCutBreak {
  uint64_t Point = 0;
  bool After = false;  // power lost just after the write took effect
  std::vector<RuleBreak> What;
};

struct PowerCutResult {
  std::string Scenario;
  std::vector<CutPoint> Points;
  uint64_t Runs = 0;           // two per point
  uint64_t Continuations = 0;  // distinct starts after a cut, each run once
  uint64_t BootsRun = 0;       // boots of those continuations, extra boots and capsule boots included
  std::vector<PowerCutBreak> Breaks;  // in point order, before ahead of after
  double Seconds = 0;
  unsigned Jobs = 0;
  bool Clean() const { return Breaks.empty(); }
};

// Sets the boot runner's settings (sim/boot_runner.h) for its own boots, and leaves the
// defaults.
PowerCutResult PowerCutScenario(const Scenario &S, const PowerCutOptions &Options = {});

// The boot a platform makes after power was lost during Boot: a cold boot with full
// configuration (not the resume or flash update Boot may have been), without a capsule HOB
// (capsules in memory are gone), with the same hardware, protocols and boot-manager steps. The
// variables Boot puts into the store before it starts are not put again: they were stored
// before the boot that was cut.
ScenarioBoot ColdBootAfterPowerLoss(const ScenarioBoot &Boot);

}  // namespace sim
