#include "sim/scenario/thunderbolt_scenario.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "sim/devices/device_events.h"
#include "sim/devices/hardware_models.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/platform_hardware.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_values.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// lpc_device_id's older name, pch_device_id, is what the shipped scenarios and the docs used.
const std::set<std::string> kFieldKeys = {"lpc_device_id", "pch_device_id", "root_port_function_maps", "pm1_enable", "ec_register_1",
                                          "root_ports", "controllers"};
constexpr size_t kRootPortControllers = 6;
constexpr uint16_t kDefaultLpcDeviceId = 0xA305;

const Json &Array(const Json &Field, const char *Key, const std::string &Path) {
  static const Json kEmpty = Json::array();
  if (!Field.contains(Key)) return kEmpty;
  if (!Field.at(Key).is_array()) throw ScenarioError(Path + "." + Key + ": expected an array");
  return Field.at(Key);
}

uint64_t Ms(const Json &C, const char *Key, const std::string &Path, uint64_t Default) {
  return C.contains(Key) ? ScenarioNumber(C.at(Key), Path + "." + Key, 3600000) * 1000 : Default;
}

// [secondary, subordinate], as the platform sets a root port's bus numbers.
std::optional<std::pair<uint8_t, uint8_t>> Buses(const Json &C, const char *Key, const std::string &Path) {
  if (!C.contains(Key)) return std::nullopt;
  const Json &V = C.at(Key);
  const std::string Where = Path + "." + Key;
  if (!V.is_array() || V.size() != 2) throw ScenarioError(Where + ": expected [secondary, subordinate] bus numbers");
  return std::pair<uint8_t, uint8_t>{static_cast<uint8_t>(ScenarioNumber(V[0], Where + "[0]", 0xFF)),
                                     static_cast<uint8_t>(ScenarioNumber(V[1], Where + "[1]", 0xFF))};
}

// The field as read: what it shares with the hardware field, and EC register 1.
struct ThunderboltField {
  PlatformHardwareDescription Shared;
  bool SeriesB = false;
  std::optional<uint8_t> EcRegister1;
};

ThunderboltField ReadField(const Json &Field, const std::string &Path) {
  ScenarioOnlyKeys(Field, Path, kFieldKeys);
  ThunderboltField Out;
  PlatformHardwareDescription &D = Out.Shared;
  D.FieldPath = Path;
  if (Field.contains("lpc_device_id") && Field.contains("pch_device_id")) {
    throw ScenarioError(Path + ".pch_device_id: the same as lpc_device_id (an older name for it); give one of them");
  }
  for (const char *Key : {"lpc_device_id", "pch_device_id"}) {
    if (!Field.contains(Key)) continue;
    D.LpcDeviceIdPath = Path + "." + Key;
    D.LpcDeviceId = static_cast<uint16_t>(ScenarioNumber(Field.at(Key), D.LpcDeviceIdPath, 0xFFFF));
  }
  Out.SeriesB = (D.LpcDeviceId.value_or(kDefaultLpcDeviceId) & 0xFFE0) == 0x9D80;
  const Json &Maps = Array(Field, "root_port_function_maps", Path);
  if (Maps.size() > kRootPortControllers) throw ScenarioError(Path + ".root_port_function_maps: at most 6 controllers");
  if (!Maps.empty()) D.RootPortFunctionMapsPath = Path + ".root_port_function_maps";
  for (size_t I = 0; I < Maps.size(); ++I) {
    D.RootPortFunctionMaps[I] = static_cast<uint32_t>(ScenarioNumber(Maps[I], D.RootPortFunctionMapsPath + "[" + std::to_string(I) + "]", 0xFFFFFFFF));
  }
  if (Field.contains("pm1_enable")) {
    D.Pm1EnablePath = Path + ".pm1_enable";
    D.Pm1Enable = static_cast<uint16_t>(ScenarioNumber(Field.at("pm1_enable"), D.Pm1EnablePath, 0xFFFF));
  }
  if (Field.contains("ec_register_1")) Out.EcRegister1 = static_cast<uint8_t>(ScenarioNumber(Field.at("ec_register_1"), Path + ".ec_register_1", 0xFF));
  const Json &RootPorts = Array(Field, "root_ports", Path);
  for (size_t I = 0; I < RootPorts.size(); ++I) {
    RootPortConfig Port = ReadRootPort(RootPorts[I], Path + ".root_ports[" + std::to_string(I) + "]", Out.SeriesB);
    for (const RootPortConfig &Other : D.RootPorts) {
      if (Other.Device == Port.Device && Other.Function == Port.Function) {
        throw ScenarioError(Port.Path + (RootPorts[I].contains("at") ? ".at" : "") + ": a second root port at " + RootPortName(Port));
      }
    }
    D.RootPorts.push_back(std::move(Port));
  }
  // A controller given apart, behind a root port named by its location: the same as the port's
  // own "thunderbolt" controller.
  const Json &Controllers = Array(Field, "controllers", Path);
  for (size_t I = 0; I < Controllers.size(); ++I) {
    const Json &C = Controllers[I];
    const std::string Where = Path + ".controllers[" + std::to_string(I) + "]";
    TbtControllerConfig Controller = ReadTbtController(C, Where, Out.SeriesB, {"behind"});
    if (!C.contains("behind")) throw ScenarioError(Where + ".behind: expected the location of one of the root_ports");
    const std::pair<uint8_t, uint8_t> Location = ReadRootPortLocation(C.at("behind"), Where + ".behind");
    const uint8_t Device = Location.first, Function = Location.second;
    const auto Port = std::find_if(D.RootPorts.begin(), D.RootPorts.end(), [&](const RootPortConfig &P) {
      return P.Device == Device && P.Function == Function;
    });
    const std::string Behind = PciLocationText({0, Device, Function});
    if (Port == D.RootPorts.end()) throw ScenarioError(Where + ".behind: " + Behind + " is not one of the root_ports");
    if (Port->Controller) throw ScenarioError(Where + ".behind: root port " + Behind + " already has a controller");
    Port->Controller = Controller;
    Port->ControllerPath = Where;
  }
  return Out;
}

const bool kRegistered = [] {
  RegisterBootField("thunderbolt", {CheckThunderboltField, [](Platform &P, const Json &V) { ApplyThunderboltField(P, V); }});
  return true;
}();

}  // namespace

// The mailbox register pairs a controller answers on: "0x54C" (the default), "0xF0" (a
// kind-0x80 controller) or "both".
void ThunderboltMailboxPairs(const Json &V, const std::string &Path, TbtControllerModel *C) {
  const std::string Pairs = V.is_string() ? V.get<std::string>() : "";
  if (Pairs != "0x54C" && Pairs != "0xF0" && Pairs != "both") {
    throw ScenarioError(Path + ": expected \"0x54C\", \"0xF0\" or \"both\"");
  }
  if (C == nullptr) return;
  C->Pair54C = Pairs != "0xF0";
  C->PairF0 = Pairs != "0x54C";
}

// The settings a controller shares between the thunderbolt and the hardware fields: its id
// answering early, the root port renumbered after the probe or the reset, its mailbox pairs.
void ThunderboltControllerQuirks(const Json &C, const std::string &Path, TbtControllerModel *Ctrl) {
  const uint64_t IdEarly = Ms(C, "id_early_ms", Path, 0);
  const auto AfterProbe = Buses(C, "buses_after_probe", Path);
  const auto AfterReturn = Buses(C, "buses_after_return", Path);
  if (C.contains("mailbox")) ThunderboltMailboxPairs(C.at("mailbox"), Path + ".mailbox", Ctrl);
  if (Ctrl == nullptr) return;
  Ctrl->IdEarlyUs = IdEarly;
  Ctrl->BusesAfterProbe = AfterProbe;
  Ctrl->BusesAfterReturn = AfterReturn;
}

PlatformHardwareDescription DescribeThunderboltField(const Json &Field, const std::string &Path) {
  return ReadField(Field, Path).Shared;
}

void CheckThunderboltField(const Json &Field, const std::string &Path) { ReadField(Field, Path); }

HardwareModels &ApplyThunderboltField(Platform &P, const Json &Field) {
  const ThunderboltField F = ReadField(Field, "thunderbolt");
  bool Made = false;
  PlatformHardware &Hw = SharedPlatformHardware(P, &Made);
  HardwareModels &Models = Hw.Models;
  const PlatformHardwareDescription &D = F.Shared;
  // Setting the LPC device id lays the pads out afresh: only on models this field made (the
  // hardware field gave the same id, or its check would have refused the file).
  if (Made && D.LpcDeviceId) Models.Pch.SetLpcDeviceId(*D.LpcDeviceId);
  for (size_t I = 0; I < D.RootPortFunctionMaps.size(); ++I) {
    if (D.RootPortFunctionMaps[I]) Models.Pch.RootPortFunctionMap[I] = *D.RootPortFunctionMaps[I];
  }
  if (D.Pm1Enable) Models.Pm.Pm1Enable = *D.Pm1Enable;
  if (F.EcRegister1) Models.Ec.Registers[0x01] = *F.EcRegister1;
  // Waits are many timer reads: at 100 us a read, a 100 ms delay takes a thousand. The models
  // tell what each access meant, so the raw accesses they decode stay out of the trace. The EC
  // takes each byte at once, so its writes appear where they were made. A hardware field that
  // sets the PM timer or the EC keeps its settings.
  if (!Hw.PmTimerGiven) Models.Pm.ReadCostNs = 100000;
  P.Log().RecordDecodedHardware = false;
  if (!Hw.EcGiven) {
    Models.Ec.AcceptUs = 0;
    if (!Hw.EcSettles) {
      HardwareModels *Settling = &Models;
      P.Bus().AddObserver([Settling](const HwAccess &) { Settling->Ec.Settle(); });
      Hw.EcSettles = true;
    }
  }
  for (const RootPortConfig &Port : D.RootPorts) BuildRootPort(Hw, Port);
  PublishPlatformHardware(P, Hw);
  return Models;
}

}  // namespace sim
