// The scenario fields of a flash-update boot, owned by this model (boot sections):
//
//   "capsule": {"file": "update.cap"}          a capsule file, relative to the scenario file
//   "capsule": {"build": { description }}      built as mkcapsule --json builds it; signing keys
//                                              are named ("key": "update key") or PEM files
//   "capsule": [ {...}, {...} ]                several capsule HOBs, in order
//   "build_id": "K4MZA52W"                     the running build identifier for this boot (top
//                                              level: for every boot that names none)
//
// Each capsule is put in simulated memory and described by a capsule HOB after the boot's own
// HOBs; the model then explains the capsule tests as the driver makes them (capsule_checks.h).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

struct ScenarioCapsule {
  std::vector<uint8_t> Bytes;
  std::string Source;  // "update.cap" or "built from the scenario"
};

// Reads a "capsule" value; throws ScenarioFieldError. Build false only checks it.
std::vector<ScenarioCapsule> ReadScenarioCapsules(const nlohmann::json &Value, bool Build);

// Makes the driver's running build identifier Id (eight letters or digits) from now on.
void SetRunningBuildId(const std::string &Id);

}  // namespace sim
