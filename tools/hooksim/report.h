// What hooksim prints: the boots of a scenario for a person (the summary by default, the full
// trace with --trace) or as JSON for machines (docs/hooksim-report.schema.json).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/boot_runner.h"
#include "terminal.h"

namespace hooksim {

struct ReportOptions {
  bool Verbose = false;   // pool traffic too
  bool Hardware = false;  // every raw hardware access, also those a device model decodes
  bool Trace = false;     // every event, then the summary; otherwise the summary alone
  bool Brief = false;     // the verdict lines alone, one per boot
  bool VerdictsPrinted = false;  // the heading and the verdict lines went out as the boots ended
  bool NoTime = false;    // no time column, even where a boot took simulated time
  std::set<uint32_t> Hooks;     // the trace only inside calls of these hook ids (empty: all)
  std::set<std::string> Kinds;  // the trace only of these kinds (empty: all)
  Terminal Term;                // colour and wrapping (none: plain text)
};

// The heading, the verdict lines (outcome.h, VerdictLine) and the result, then the detail of
// each boot; with VerdictsPrinted, what follows the verdict lines of the boots that ran.
std::string TextReport(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots, const ReportOptions &Options);
// "Scenario: NAME", the text report's first line.
std::string ScenarioHeading(const sim::Scenario &S, const Terminal &T);
// The verdict lines of the boots that ran, and a line for those a crash kept from running.
std::string VerdictText(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots);
// That line alone ("boots 3 to 4: not run — boot 2 crashed"), or "".
std::string NotRunText(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots);
nlohmann::json JsonReport(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots);

// The kinds of event the trace has, for checking --kind.
const std::set<std::string> &EventKinds();
// "BOOT_ON_FLASH_UPDATE", or "boot mode 7" for a number without a name.
std::string BootModeName(uint32_t Mode);
// The "Update capsule: ..." line of a boot, or "" for a boot with nothing to say about one.
std::string UpdateCapsuleLine(const sim::BootOutcome &Boot, uint32_t BootMode);

}  // namespace hooksim
