// The scenario fields of a flash-update boot: the update capsules in memory (capsule HOBs)
// and the running firmware's build identifier.
//
//   "capsule": {"file": "update.cap"}          a capsule file, relative to the scenario file
//   "capsule": {"build": { description }}      built as mkcapsule --json would build it; keys
//                                              are named ("key": "update key") or PEM files
//   "capsule": [ {...}, {...} ]                several capsule HOBs, in order
//   "build_id": "K4MZA52W"                     top level or per boot
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

struct ScenarioCapsule {
  std::vector<uint8_t> Bytes;
  std::string Source;  // "update.cap" or "built from the scenario"
};

// Throws ScenarioError naming Path.
std::vector<ScenarioCapsule> ParseScenarioCapsules(const nlohmann::json &Value, const std::string &Path);
// Eight letters or digits; throws ScenarioError naming Path.
std::string ParseBuildId(const nlohmann::json &Value, const std::string &Path);

// Makes the driver's running build identifier Id (eight characters) for the boots that follow.
void SetRunningBuildId(const std::string &Id);

}  // namespace sim
