// The fault sweep: a scenario is run once to count the service calls that can fail
// (sim/firmware/service_faults.h), then once more for every call k, with call k failing. Each
// run must end without a crash or a stopped boot, without misuse, with the pool balanced at
// the end of every boot that was not ended by a reset, and with no variable half-written: the
// variable whose SetVariable failed is, at the end of that boot, as it was before the call or
// as the call would have left it (unless the driver wrote it again later). Opens that want a
// CloseProtocol and interfaces freed while installed are misuse, so the handle database's
// balance is checked with the misuse. The runs are spread over worker processes; each boot
// still runs in a process of its own.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/scenario/scenario.h"

namespace sim {

struct SweepOptions {
  unsigned Jobs = 0;                  // worker processes; 0: the machine's processors, at most 8
  std::ostream *Progress = nullptr;   // progress lines while it runs (a terminal), or none
};

// A run that broke a rule: the call that failed and what broke.
struct SweepBreak {
  uint64_t Point = 0;  // the failing call's number, from 1; 0 for the run without failure
  std::string Service;
  std::string Caller;
  std::string Status;
  std::vector<std::string> What;
};

struct SweepResult {
  std::string Scenario;
  uint64_t Points = 0;  // failable calls of the run without failure, each swept
  std::vector<SweepBreak> Breaks;  // in point order; point 0 is the run without failure
  double Seconds = 0;
  unsigned Jobs = 0;
  bool Clean() const { return Breaks.empty(); }
};

SweepResult SweepScenario(const Scenario &S, const SweepOptions &Options = {});
// What one run with call Point failing broke (empty when nothing); runs the scenario's boots
// in child processes of this one.
SweepBreak SweepPoint(const Scenario &S, uint64_t Point, uint64_t *Calls = nullptr);

std::string SweepReport(const SweepResult &R);
nlohmann::json SweepJson(const SweepResult &R);

}  // namespace sim
