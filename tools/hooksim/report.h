// What hooksim prints: the boots of a scenario, for a person or as JSON.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/boot_runner.h"

namespace hooksim {

struct ReportOptions {
  bool Verbose = false;  // pool traffic too
  bool Hardware = false;  // every raw hardware access, also those a device model decodes
};

std::string TextReport(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots, const ReportOptions &Options);
nlohmann::json JsonReport(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots);

}  // namespace hooksim
