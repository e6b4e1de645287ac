// The scenario boot field "thunderbolt": the platform hardware of the Thunderbolt level
// synchronisation on the device models (PCH, root ports, controllers with their force-power
// pads, PM1 enable, embedded controller), with a PCI I/O handle for every function the PCI
// model has, as the PCI bus driver published them.
//
// {"pch_device_id": "0xA305", "root_port_function_maps": ["0x3210", "0x7654"],
//  "pm1_enable": "0x0121", "ec_register_1": "0x02",
//  "root_ports": [{"at": "00:1C.4", "secondary_bus": 0, "subordinate_bus": 0, "absent": false}],
//  "controllers": [{"behind": "00:1C.4", "power_pad": "GPP_B5", "power_level": 1, "security_level": 1,
//                   "refuses_set_level": false, "absent": false, "answer_ms": 20, "power_on_ms": 300,
//                   "leave_after_ms": 50, "absent_for_ms": 1000, "pad_input": 1, "pad_owner": 0,
//                   "id_early_ms": 0, "buses_after_probe": ["0x06", "0x06"], "buses_after_return": [0, 0],
//                   "mailbox": "0x54C"}]}
#pragma once

#include <nlohmann/json.hpp>

namespace sim {

class Platform;
struct HardwareModels;
class TbtControllerModel;

// Checks the field as the scenario file is read; throws ScenarioError("Path: what").
void CheckThunderboltField(const nlohmann::json &Field, const std::string &Path);
// Builds the hardware on P (kept by P) and returns it.
HardwareModels &ApplyThunderboltField(Platform &P, const nlohmann::json &Field);
// The controller settings both this field and the "hardware" field take: "id_early_ms",
// "buses_after_probe", "buses_after_return" and "mailbox". With Ctrl NULL it only checks.
void ThunderboltControllerQuirks(const nlohmann::json &C, const std::string &Path, TbtControllerModel *Ctrl);

}  // namespace sim
