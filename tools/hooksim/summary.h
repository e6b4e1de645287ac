// The summary's decisions: for each boot, what the driver decided where, told from the trace
// alone. Each hook call names the handlers the dispatch table ran and gives each one's decision
// in one line with its reason; callbacks, notifications and driver calls follow the same form.
// (The verdict line that comes before them is outcome.h's, the variables that changed after
// them variable_changes.h's.)
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/boot_runner.h"
#include "sim/trace/trace.h"

namespace hooksim {

struct DecisionRow {
  std::string Call;      // "hook 0x10021 phase 1", "callback Id 5", "notify SyncMemoryTypeInformation", "start-up"
  std::string Handler;   // the driver function that decided
  std::string Decision;  // what it did, in one line
  std::string Reason;    // why, from what it read ("" when the decision says it all)
  size_t Event = 0;      // index of the call's first event in the boot's events (stories included)
  uint64_t TimeUs = 0;
  bool Refusal = false;  // the decision refused, failed or stopped something
};

// Events are a boot's events with the hook stories in place (WithStories).
// BootMode is the PHIT HOB's, which the trace does not show.
std::vector<DecisionRow> BootDecisions(const std::vector<sim::TraceEvent> &Events, uint32_t BootMode);

// The top-level calls into the driver of a boot (start-up, hook calls, callbacks,
// notifications, driver calls): events [Begin, End) of each, and how it is named.
struct CallSpan {
  std::string Call;
  size_t Begin = 0, End = 0;
};
std::vector<CallSpan> TopLevelCalls(const std::vector<sim::TraceEvent> &Events);

}  // namespace hooksim
