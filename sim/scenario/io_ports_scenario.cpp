// Scenario boot field "io_ports": {"index_data_15ec": {"0x26": 1}, "port_406": 1,
// "cmos_72_73": {"0x3D": 4}}; registers not given read 0 (sim/devices/io_registers.h).
#include "sim/firmware/platform_io_ports.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_values.h"

namespace sim {
namespace {

std::array<uint8_t, 256> ReadRegisters(const nlohmann::json &Values, const std::string &Path) {
  if (!Values.is_object()) throw ScenarioError(Path + ": expected an object of register indexes and byte values");
  std::array<uint8_t, 256> Registers{};
  for (const auto &[Index, Value] : Values.items()) {
    Registers[ScenarioNumber(Index, Path + "." + Index, 0xFF)] = static_cast<uint8_t>(ScenarioNumber(Value, Path + "." + Index, 0xFF));
  }
  return Registers;
}

IoPortSettings ReadIoPorts(const nlohmann::json &V, const std::string &Path) {
  ScenarioOnlyKeys(V, Path, {"index_data_15ec", "port_406", "cmos_72_73"});
  IoPortSettings S;
  if (V.contains("index_data_15ec")) S.IndexData15EC = ReadRegisters(V.at("index_data_15ec"), Path + ".index_data_15ec");
  if (V.contains("cmos_72_73")) S.ExtendedCmos = ReadRegisters(V.at("cmos_72_73"), Path + ".cmos_72_73");
  if (V.contains("port_406")) S.StatusPort406 = static_cast<uint16_t>(ScenarioNumber(V.at("port_406"), Path + ".port_406", 0xFFFF));
  return S;
}

[[maybe_unused]] const bool kRegistered = [] {
  RegisterBootField("io_ports", {[](const nlohmann::json &V, const std::string &Path) { ReadIoPorts(V, Path); },
                                 [](Platform &P, const nlohmann::json &V) { InstallIoPorts(P, ReadIoPorts(V, "io_ports")); }});
  return true;
}();

}  // namespace
}  // namespace sim
