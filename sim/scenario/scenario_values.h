// Readers of scenario values for the models that own scenario fields of their own. Each
// throws ScenarioError("Path: what was expected"); the scenario parser puts the file's name
// in front.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "uefi/base.h"

namespace sim {

// Refuses any key of Obj outside Allowed ("comment" is always allowed); Obj must be an object.
void ScenarioOnlyKeys(const nlohmann::json &Obj, const std::string &Path, std::set<std::string> Allowed);
// A JSON number or a decimal or 0x-hex string, at most Max.
uint64_t ScenarioNumber(const nlohmann::json &V, const std::string &Path, uint64_t Max = ~0ULL);
// A status by name ("EFI_SUCCESS", "EFI_DEVICE_ERROR", ...) or a number.
EFI_STATUS ScenarioStatus(const nlohmann::json &V, const std::string &Path);
// A known GUID name or a GUID text.
EFI_GUID ScenarioGuid(const nlohmann::json &V, const std::string &Path);
bool ScenarioBool(const nlohmann::json &V, const std::string &Path);
std::string ScenarioString(const nlohmann::json &V, const std::string &Path);
// Bytes from the one data form Obj gives: "hex" ("01 02"; spaces, ':' and '-' ignored),
// "bytes"/"u8", "u16", "u32", "u64" (arrays of little-endian values) or "utf16" (UCS-2 with its
// NUL). No form gives no bytes; two are an error.
std::vector<uint8_t> ScenarioData(const nlohmann::json &Obj, const std::string &Path);

}  // namespace sim
