// Reading the parts of a scenario file that a model or a fake owns (a boot section such as
// "processors", or the "config" of a protocol). Errors name the field relative to that part;
// the scenario parser puts the file and the path in front.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "uefi/base.h"

namespace sim {

struct ScenarioFieldError : std::runtime_error {
  ScenarioFieldError(std::string FieldName, const std::string &Expected)
      : std::runtime_error(FieldName + ": " + Expected), Field(std::move(FieldName)), What(Expected) {}
  std::string Field;  // relative path, "" for the part itself
  std::string What;   // what was expected
};

// "Parent.Child", or Child alone when Parent is "".
std::string FieldPath(const std::string &Parent, const std::string &Child);

// Value must be an object whose keys are all in Allowed.
void FieldOnlyKeys(const nlohmann::json &Value, const std::string &Field, const std::set<std::string> &Allowed);
// A number, or a string holding a decimal or 0x-hexadecimal number, of at most Max.
uint64_t FieldNumber(const nlohmann::json &Value, const std::string &Field, uint64_t Max = ~0ULL);
// An object whose keys and values are numbers: {"0x46": "0x10"}.
std::map<uint64_t, uint64_t> FieldNumberMap(const nlohmann::json &Value, const std::string &Field, uint64_t KeyMax,
                                            uint64_t ValueMax);
// A status by name ("EFI_NOT_STARTED") or by number.
EFI_STATUS FieldStatus(const nlohmann::json &Value, const std::string &Field);
bool FieldBool(const nlohmann::json &Value, const std::string &Field);

}  // namespace sim
