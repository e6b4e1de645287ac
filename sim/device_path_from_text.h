// Device path text in scenario files, turned into bytes by the driver's own converter. The
// conversion runs outside any simulated platform: the converter's pool comes from a private
// boot-services table that only allocates, and the driver's firmware globals are restored
// afterwards, so a process that converts has still never run driver code that keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The path, END_ENTIRE node included; nullopt with *Why set when the converter built nothing
// or left a node out (a malformed node text).
std::optional<std::vector<uint8_t>> DevicePathFromText(const std::string &Text, std::string *Why);

}  // namespace sim
