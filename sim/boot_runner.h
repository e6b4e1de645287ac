// Runs the boots of a scenario, each in a forked child of a process that never ran driver
// code, so that every boot starts with the driver's module globals as a freshly loaded image
// has them and a driver crash ends only that boot, with a report. Non-volatile variables go
// from one boot to the next.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/scenario/scenario.h"
#include "sim/trace/trace.h"
#include "sim/firmware/variable_store.h"

namespace sim {

struct BootOutcome {
  std::vector<TraceEvent> Events;
  VariableStore VariablesBefore;
  VariableStore VariablesAfter;  // as the boot left them, volatile ones included
  // "completed", "reset: EfiResetWarm", "stopped: ...", "crashed: signal 11 (...)", "simulator
  // fault while playing steps[2] (hook 0x10022 phase 1): signal 11 (...)"
  std::string End;
  bool Reset = false;
  // The boot's process died or could not carry the boot: the driver crashed, or (SimulatorFault)
  // the simulator failed while no call into the driver was running.
  bool Crashed = false;
  bool SimulatorFault = false;
  size_t PoolOutstanding = 0;  // not counting the records kept for the whole boot
  size_t PoolResident = 0;     // those records' buffers
  std::vector<std::string> ImagesLeaked;  // loaded and neither started nor unloaded, by label
  uint64_t NonVolatileWrites = 0;
  uint64_t IdenticalNonVolatileWrites = 0;  // of those, writes of what was already stored
  uint64_t TimeUs = 0;
  uint64_t ServiceCalls = 0;  // calls of services that can fail (sim/firmware/service_faults.h)
  nlohmann::json Extra;       // what BootRunSettings::Extra said about the boot
  std::string Errors;         // the child's standard error, when BootRunSettings::CaptureErrors
};

// What the child of each boot sends back, for callers that need less than the whole trace or
// something more (the fault sweep, the power-cut checker). Set in a process before it runs
// boots.
struct BootRunSettings {
  std::optional<std::set<std::string>> EventKinds;  // only the events of these kinds
  std::function<void(Platform &)> Prepare;          // run in the child once the boot's platform is built
  std::function<nlohmann::json(Platform &)> Extra;  // run in the child after the boot
  bool CaptureErrors = false;  // the child's standard error (sanitizer reports) goes to Errors
};
void SetBootRunSettings(BootRunSettings Settings);

// What a boot runs in the child after the scenario's platform is prepared; the default plays
// the scenario steps.
using BootBody = std::function<void(Platform &, const ScenarioBoot &)>;

// How the boots are recorded.
struct RunOptions {
  // Keep the raw hardware accesses that device models decode into events of their own, also
  // where a boot field leaves them out for speed (hooksim --hw).
  bool RecordDecodedHardware = false;
  // Told of each boot as soon as it has ended (its index from 0), in this process and in
  // order, while the next boot runs: how a caller shows a long run as it goes.
  std::function<void(size_t Index, const BootOutcome &Boot)> OnBootEnded;
};

// Runs every boot of S in order; a boot that did not end in a reset or crash is followed by
// the next as by a power cycle. The boots of a scenario of several are forked by the boot
// server when one runs (sim/boot_server.h), else by a process of their own, so that the time
// a boot takes does not grow with the boots before it. Throws std::runtime_error when a boot's
// process cannot be made.
std::vector<BootOutcome> RunScenario(const Scenario &S, const BootBody &Body = nullptr);
std::vector<BootOutcome> RunScenario(const Scenario &S, const RunOptions &Options, const BootBody &Body = nullptr);
// One boot in a child process, starting from Variables.
BootOutcome RunBootInChild(const ScenarioBoot &Boot, const VariableStore &Variables, const BootBody &Body);
BootOutcome RunBootInChild(const ScenarioBoot &Boot, const VariableStore &Variables, const BootBody &Body,
                           const RunOptions &Options);

}  // namespace sim
