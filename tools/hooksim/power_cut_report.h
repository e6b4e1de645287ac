// What hooksim --power-cut prints: a first line with the points, runs and breaks (which
// scripts/power-cut reads into its table), then each run that broke a rule, with its cut point
// and every rule it broke; or the same as JSON.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "sim/power_cut.h"

namespace hooksim {

std::string PowerCutText(const sim::PowerCutResult &R);
nlohmann::json PowerCutJson(const sim::PowerCutResult &R);

}  // namespace hooksim
