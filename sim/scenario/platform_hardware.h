// The platform hardware as the boot fields "hardware" and "thunderbolt" describe it: one set
// of device models per boot, which both fields build into, and the description of a root port
// and of the Thunderbolt controller behind it that both read with the same keys.
//
// A root port: {"at": "00:1C.4", "secondary_bus", "subordinate_bus", "id", "absent",
// "thunderbolt": {...}} ("device" and "function" numbers are accepted for "at"). A controller:
// {"security_level", "refuses_set_level", "absent", "answer_ms", "drop_ms", "done_never_drops",
// "power_pad", "power_level", "power_on_ms", "leave_after_ms", "absent_for_ms", "pad_input",
// "pad_ownership", "id_early_ms", "buses_after_probe", "buses_after_return", "mailbox"}
// ("refuse_set_level" and "pad_owner" are accepted for the names shipped scenarios and the
// docs used before). docs/scenarios.md has the meanings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/hardware_models.h"
#include "sim/firmware/pci_io_handles.h"
#include "sim/firmware/platform.h"

namespace sim {

class Platform;

struct TbtControllerConfig {
  uint8_t SecurityLevel = 1;
  bool RefusesSetLevel = false;
  bool Absent = false;
  uint64_t AnswerUs = 20000;
  uint64_t DropUs = 0;
  bool DoneNeverDrops = false;
  std::optional<uint32_t> PowerPad;
  bool PowerLevel = true;
  uint64_t PowerOnUs = 300000;
  uint64_t LeaveAfterUs = 50000;
  uint64_t AbsentForUs = 1000000;
  std::optional<bool> PadInput;
  std::optional<uint8_t> PadOwnership;
  uint64_t IdEarlyUs = 0;
  std::optional<std::pair<uint8_t, uint8_t>> BusesAfterProbe, BusesAfterReturn;
  std::string Mailbox = "0x54C";
};

struct RootPortConfig {
  uint8_t Device = 0, Function = 0;
  uint8_t SecondaryBus = 0, SubordinateBus = 0;
  uint32_t Id = 0x9D388086;
  bool Absent = false;
  std::optional<TbtControllerConfig> Controller;
  std::string Path;            // where the scenario describes the port
  std::string ControllerPath;  // and its controller
};

// "00:1C.4".
std::string RootPortName(const RootPortConfig &Port);
// The port's settings and its controller's as (key, value text), every default filled in, in
// the keys of the description: two descriptions of one port agree when these do.
std::vector<std::pair<std::string, std::string>> RootPortSettings(const RootPortConfig &Port);

// A pad by name in the series' GPIO layout ("GPP_B5") or by its 32-bit id ("0x03010005").
// Errors are ScenarioError("Path: what").
uint32_t ReadPadId(const nlohmann::json &V, const std::string &Path, bool SeriesB);
// A root port's location on bus 0 as "00:1C.4": device and function.
std::pair<uint8_t, uint8_t> ReadRootPortLocation(const nlohmann::json &V, const std::string &Path);
// A root port object, with its "thunderbolt" controller when it has one (ExtraKeys: keys the
// caller reads itself).
RootPortConfig ReadRootPort(const nlohmann::json &V, const std::string &Path, bool SeriesB,
                          const std::set<std::string> &ExtraKeys = {});
// A controller object (ExtraKeys as above).
TbtControllerConfig ReadTbtController(const nlohmann::json &V, const std::string &Path, bool SeriesB,
                                    const std::set<std::string> &ExtraKeys = {});

// What a field says of the parts both fields describe, each with where it says it ("" when the
// field leaves it to its default).
struct PlatformHardwareDescription {
  std::string FieldPath;  // the field's own, "(top).hardware"
  std::optional<uint16_t> LpcDeviceId;
  std::string LpcDeviceIdPath;
  std::array<std::optional<uint32_t>, 6> RootPortFunctionMaps;
  std::string RootPortFunctionMapsPath;  // the array's
  std::optional<uint16_t> Pm1Enable;
  std::string Pm1EnablePath;
  std::vector<RootPortConfig> RootPorts;
};
PlatformHardwareDescription DescribeThunderboltField(const nlohmann::json &Field, const std::string &Path);
PlatformHardwareDescription DescribeHardwareField(const nlohmann::json &Field, const std::string &Path);
// Where two descriptions of one boot describe the same thing (the PCH's LPC device id, a
// root-port function map, PM1 enable, a root port and its controller) they must agree, defaults
// counted: else ScenarioError("Second's path: what differs and where First says it").
void CheckDescriptionsAgree(const PlatformHardwareDescription &First, const PlatformHardwareDescription &Second);

// The boot's hardware: its device models and the PCI I/O handles of their functions, made by
// whichever field comes first.
struct PlatformHardware {
  explicit PlatformHardware(Platform &P) : Models(P), PciIo(P) {}
  HardwareModels Models;
  PciIoHandles PciIo;
  bool PmTimerGiven = false;  // the hardware field set the PM timer, which then keeps its settings
  bool EcGiven = false;       // and the embedded controller
  bool EcSettles = false;     // the observer that lets the EC take each byte at once is there
};
PlatformHardware &SharedPlatformHardware(Platform &P, bool *Made = nullptr);

// Builds the port (and its controller) into the models, unless the other field built it
// already; then publishes a PCI I/O handle for every function not yet published and records
// the "tbt platform" event that describes the controllers for the report.
PciRootPort &BuildRootPort(PlatformHardware &Hw, const RootPortConfig &Port);
void PublishPlatformHardware(Platform &P, PlatformHardware &Hw);

}  // namespace sim
