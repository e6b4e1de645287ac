// The one-line error a scenario text is refused with, for the tests of the scenario fields.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "sim/scenario/scenario.h"

namespace sim::testing {

// What ParseScenario says of Text as the file "test.json", or "" when it takes it.
inline std::string ScenarioErrorOf(const std::string &Text) {
  try {
    ParseScenario(nlohmann::json::parse(Text), "test.json");
  } catch (const ScenarioError &E) {
    return E.what();
  }
  return "";
}

}  // namespace sim::testing
