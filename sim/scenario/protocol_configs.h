// Readers of the protocol "config" objects a scenario gives (sim/scenario/protocol_configs.cpp
// registers one per protocol); the ones a test reads on its own are declared here.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/siblings/mp_services_fake.h"

namespace sim {

// {"startup_all_aps", "run_us", "start_after_us", "order"}; throws ScenarioFieldError.
MpServicesFake::Settings ReadMpServicesConfig(const nlohmann::json &Config);

}  // namespace sim
