// What device models put in the trace besides the raw accesses: "device" events saying what
// an access meant to the model ("EC write reg 0x01 = 0x10"), and "misuse" events for accesses
// no correct driver makes (a wrong width, a register that is not there, a write to a
// read-only register). Tests of hardware code fail on any misuse event.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/devices/hardware_context.h"

namespace sim {

// "0x1F", or zero-padded to Digits hex digits ("0x001F").
std::string HexValue(uint64_t Value, int Digits = 0);
// "30 us", "100.1 ms", "15.02 s" for a length of simulated time.
std::string DurationText(uint64_t Us);

// Data gets "op" = Op and "device" = Device.
void RecordDevice(HardwareContext &P, const std::string &Device, const std::string &Op, const std::string &Text,
                  nlohmann::json Data = nlohmann::json::object());
void RecordMisuse(HardwareContext &P, const std::string &Device, const std::string &Text);

}  // namespace sim
