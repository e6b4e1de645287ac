// Readers of the values that the project's JSON files share: numbers (a JSON number, or a
// decimal or 0x-hex string), hex byte strings, GUID texts and objects with a closed set of
// keys. The scenario files of the simulator and the capsule descriptions of mkcapsule both
// read their values through these, so a number or a hex string means the same in both.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "uefi/base.h"

namespace jsonvalues {

// A value that is not what its field expects. what() is "Path: What", or What alone for the
// top of a document (an empty Path).
struct ValueError : std::runtime_error {
  ValueError(const std::string &Path, const std::string &What) : std::runtime_error(Path.empty() ? What : Path + ": " + What) {}
};

// Refuses any key of Obj outside Allowed; Obj must be an object. An unknown key is named as
// Path.Key (Key alone when Path is empty). A "comment", where Allowed has it, must be a string.
void OnlyKeys(const nlohmann::json &Obj, const std::string &Path, const std::set<std::string> &Allowed);

// A JSON number or a decimal or 0x-hex string, at most Max. A string must start with a digit:
// a sign or a space is no number here.
uint64_t ReadNumber(const nlohmann::json &V, const std::string &Path, uint64_t Max = ~0ULL);

// Hex digit pairs; spaces, new lines, ':' and '-' between them are ignored.
std::vector<uint8_t> ReadHex(const std::string &Text, const std::string &Path);

// GUID text 8-4-4-4-12, braces allowed.
std::optional<EFI_GUID> ParseGuidText(const std::string &Text);

}  // namespace jsonvalues
