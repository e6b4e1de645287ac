#include "sim/scenario/thunderbolt_scenario.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "sim/devices/device_events.h"
#include "sim/devices/hardware_models.h"
#include "sim/devices/pch_gpio_layout.h"
#include "sim/firmware/pci_io_handles.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_values.h"

namespace sim {
namespace {

using Json = nlohmann::json;

const std::set<std::string> kFieldKeys = {"pch_device_id", "root_port_function_maps", "pm1_enable", "ec_register_1",
                                          "root_ports", "controllers"};
const std::set<std::string> kRootPortKeys = {"at", "secondary_bus", "subordinate_bus", "absent"};
const std::set<std::string> kControllerKeys = {"behind", "power_pad", "power_level", "security_level", "refuses_set_level",
                                               "absent", "answer_ms", "power_on_ms", "leave_after_ms", "absent_for_ms",
                                               "pad_input", "pad_owner", "id_early_ms", "buses_after_probe",
                                               "buses_after_return", "mailbox"};
constexpr size_t kRootPortControllers = 6;

// "00:1C.4": a function on bus 0.
PciLocation ParseLocation(const Json &V, const std::string &Path) {
  const std::string Text = ScenarioString(V, Path);
  unsigned Bus = 0, Device = 0, Function = 0;
  char Tail = 0;
  if (std::sscanf(Text.c_str(), "%2x:%2x.%1u%c", &Bus, &Device, &Function, &Tail) != 3 || Bus != 0 || Device > 31 ||
      Function > 7) {
    throw ScenarioError(Path + ": expected a root port on bus 0 as \"00:DD.F\" (hex device, function 0-7), got \"" + Text + "\"");
  }
  return {0, static_cast<uint8_t>(Device), static_cast<uint8_t>(Function)};
}

bool SeriesB(const Json &Field, const std::string &Path) {
  const uint64_t Id = Field.contains("pch_device_id") ? ScenarioNumber(Field.at("pch_device_id"), Path + ".pch_device_id", 0xFFFF)
                                                      : 0xA305;
  return (Id & 0xFFE0) == 0x9D80;
}

// A pad by name ("GPP_B5") in the series' layout, or by its 32-bit id.
uint32_t ParsePad(const Json &V, const std::string &Path, bool B) {
  const std::vector<GpioGroupLayout> &Layout = GpioLayout(B);
  if (!V.is_string() || V.get<std::string>().rfind("0x", 0) == 0) {
    const auto Id = static_cast<uint32_t>(ScenarioNumber(V, Path, 0xFFFFFFFF));
    const uint32_t Group = (Id >> 16) & 0xFF;
    if ((Id >> 24) != GpioChipsetId(B) || Group >= Layout.size() || (Id & 0xFFFF) >= Layout[Group].PadCount) {
      throw ScenarioError(Path + ": " + HexValue(Id, 8) + " is not a pad of this PCH");
    }
    return Id;
  }
  const std::string Name = V.get<std::string>();
  for (size_t G = 0; G < Layout.size(); ++G) {
    const std::string Group = Layout[G].Name;
    if (Name.rfind(Group, 0) != 0 || Name.size() == Group.size()) continue;
    const std::string Number = Name.substr(Group.size());
    if (Number.find_first_not_of("0123456789") != std::string::npos) continue;
    const unsigned long N = std::stoul(Number);
    if (N >= Layout[G].PadCount) continue;
    return (static_cast<uint32_t>(GpioChipsetId(B)) << 24) | (static_cast<uint32_t>(G) << 16) | static_cast<uint32_t>(N);
  }
  throw ScenarioError(Path + ": no pad \"" + Name + "\" on this PCH (a group name and a pad number, \"GPP_B5\", or a pad id)");
}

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

namespace {

const bool kRegistered = [] {
  RegisterBootField("thunderbolt", {CheckThunderboltField, [](Platform &P, const Json &V) { ApplyThunderboltField(P, V); }});
  return true;
}();

}  // namespace

void CheckThunderboltField(const Json &Field, const std::string &Path) {
  ScenarioOnlyKeys(Field, Path, kFieldKeys);
  const bool B = SeriesB(Field, Path);
  const Json &Maps = Array(Field, "root_port_function_maps", Path);
  if (Maps.size() > kRootPortControllers) throw ScenarioError(Path + ".root_port_function_maps: at most 6 controllers");
  for (size_t I = 0; I < Maps.size(); ++I) ScenarioNumber(Maps[I], Path + ".root_port_function_maps[" + std::to_string(I) + "]", 0xFFFFFFFF);
  if (Field.contains("pm1_enable")) ScenarioNumber(Field.at("pm1_enable"), Path + ".pm1_enable", 0xFFFF);
  if (Field.contains("ec_register_1")) ScenarioNumber(Field.at("ec_register_1"), Path + ".ec_register_1", 0xFF);
  std::vector<std::string> Ports;
  const Json &RootPorts = Array(Field, "root_ports", Path);
  for (size_t I = 0; I < RootPorts.size(); ++I) {
    const std::string Where = Path + ".root_ports[" + std::to_string(I) + "]";
    ScenarioOnlyKeys(RootPorts[I], Where, kRootPortKeys);
    if (!RootPorts[I].contains("at")) throw ScenarioError(Where + ".at: expected the root port's location, \"00:1C.4\"");
    const PciLocation L = ParseLocation(RootPorts[I].at("at"), Where + ".at");
    if (std::find(Ports.begin(), Ports.end(), PciLocationText(L)) != Ports.end()) {
      throw ScenarioError(Where + ".at: a second root port at " + PciLocationText(L));
    }
    Ports.push_back(PciLocationText(L));
    for (const char *Key : {"secondary_bus", "subordinate_bus"}) {
      if (RootPorts[I].contains(Key)) ScenarioNumber(RootPorts[I].at(Key), Where + "." + Key, 0xFF);
    }
    if (RootPorts[I].contains("absent")) ScenarioBool(RootPorts[I].at("absent"), Where + ".absent");
  }
  std::vector<std::string> Taken;
  const Json &Controllers = Array(Field, "controllers", Path);
  for (size_t I = 0; I < Controllers.size(); ++I) {
    const Json &C = Controllers[I];
    const std::string Where = Path + ".controllers[" + std::to_string(I) + "]";
    ScenarioOnlyKeys(C, Where, kControllerKeys);
    if (!C.contains("behind")) throw ScenarioError(Where + ".behind: expected the location of one of the root_ports");
    const std::string Behind = PciLocationText(ParseLocation(C.at("behind"), Where + ".behind"));
    if (std::find(Ports.begin(), Ports.end(), Behind) == Ports.end()) {
      throw ScenarioError(Where + ".behind: " + Behind + " is not one of the root_ports");
    }
    if (std::find(Taken.begin(), Taken.end(), Behind) != Taken.end()) {
      throw ScenarioError(Where + ".behind: root port " + Behind + " already has a controller");
    }
    Taken.push_back(Behind);
    if (C.contains("power_pad")) ParsePad(C.at("power_pad"), Where + ".power_pad", B);
    if (C.contains("power_level")) ScenarioNumber(C.at("power_level"), Where + ".power_level", 1);
    if (C.contains("security_level")) ScenarioNumber(C.at("security_level"), Where + ".security_level", 0xFF);
    for (const char *Key : {"refuses_set_level", "absent"}) {
      if (C.contains(Key)) ScenarioBool(C.at(Key), Where + "." + Key);
    }
    for (const char *Key : {"answer_ms", "power_on_ms", "leave_after_ms", "absent_for_ms"}) Ms(C, Key, Where, 0);
    if (C.contains("pad_input") || C.contains("pad_owner")) {
      if (!C.contains("power_pad")) throw ScenarioError(Where + ": pad_input and pad_owner describe the power_pad; name it");
      if (C.contains("pad_input")) ScenarioNumber(C.at("pad_input"), Where + ".pad_input", 1);
      if (C.contains("pad_owner")) ScenarioNumber(C.at("pad_owner"), Where + ".pad_owner", 3);
    }
    ThunderboltControllerQuirks(C, Where, nullptr);
  }
}

HardwareModels &ApplyThunderboltField(Platform &P, const Json &Field) {
  auto Hw = std::make_shared<HardwareModels>(P);
  P.Keep(Hw);
  const bool B = SeriesB(Field, "thunderbolt");
  if (Field.contains("pch_device_id")) Hw->Pch.SetLpcDeviceId(static_cast<uint16_t>(ScenarioNumber(Field.at("pch_device_id"), "")));
  const Json &Maps = Array(Field, "root_port_function_maps", "");
  for (size_t I = 0; I < Maps.size(); ++I) Hw->Pch.RootPortFunctionMap[I] = static_cast<uint32_t>(ScenarioNumber(Maps[I], ""));
  if (Field.contains("pm1_enable")) Hw->Pm.Pm1Enable = static_cast<uint16_t>(ScenarioNumber(Field.at("pm1_enable"), ""));
  if (Field.contains("ec_register_1")) Hw->Ec.Registers[0x01] = static_cast<uint8_t>(ScenarioNumber(Field.at("ec_register_1"), ""));
  // Waits are many timer reads: at 100 us a read, a 100 ms delay takes a thousand. The models
  // tell what each access meant, so the raw accesses they decode stay out of the trace. The EC
  // takes each byte at once, so its writes appear where they were made.
  Hw->Pm.ReadCostNs = 100000;
  P.Log().RecordDecodedHardware = false;
  Hw->Ec.AcceptUs = 0;
  HardwareModels *Models = Hw.get();
  P.Bus().AddObserver([Models](const HwAccess &) { Models->Ec.Settle(); });

  std::map<std::string, PciRootPort *> Ports;
  for (const Json &R : Array(Field, "root_ports", "")) {
    const PciLocation L = ParseLocation(R.at("at"), "at");
    PciRootPort &Port = Hw->AddRootPort(L.Device, L.Function, static_cast<uint8_t>(ScenarioNumber(R.value("secondary_bus", Json(0)), "")),
                                        static_cast<uint8_t>(ScenarioNumber(R.value("subordinate_bus", Json(0)), "")));
    Port.Absent = R.value("absent", false);
    Ports[PciLocationText(L)] = &Port;
  }
  Json Described = Json::array();
  std::string Text = "Thunderbolt platform:";
  for (const Json &C : Array(Field, "controllers", "")) {
    PciRootPort &Port = *Ports.at(PciLocationText(ParseLocation(C.at("behind"), "")));
    std::optional<uint32_t> Pad;
    if (C.contains("power_pad")) Pad = ParsePad(C.at("power_pad"), "", B);
    const bool Level = ScenarioNumber(C.value("power_level", Json(1)), "") != 0;
    TbtControllerModel &Ctrl = Hw->AddThunderbolt(Port, Pad, Level);
    Ctrl.SecurityLevel = static_cast<uint8_t>(ScenarioNumber(C.value("security_level", Json(1)), ""));
    Ctrl.RefuseSetLevel = C.value("refuses_set_level", false);
    Ctrl.Absent = C.value("absent", false);
    Ctrl.AnswerUs = Ms(C, "answer_ms", "", Ctrl.AnswerUs);
    Ctrl.PowerOnUs = Ms(C, "power_on_ms", "", Ctrl.PowerOnUs);
    Ctrl.LeaveAfterUs = Ms(C, "leave_after_ms", "", Ctrl.LeaveAfterUs);
    Ctrl.AbsentForUs = Ms(C, "absent_for_ms", "", Ctrl.AbsentForUs);
    ThunderboltControllerQuirks(C, "", &Ctrl);
    if (Pad) {
      // The pad's sampled input held at a level of its own, and a pad the host does not own.
      PchModel::Pad &PadState = Hw->Pch.PadById(*Pad);
      if (C.contains("pad_input")) PadState.ExternalInput = ScenarioNumber(C.at("pad_input"), "") != 0;
      if (C.contains("pad_owner")) PadState.Ownership = static_cast<uint8_t>(ScenarioNumber(C.at("pad_owner"), ""));
    }
    const std::string At = PciLocationText(Port.At());
    const std::string PadName = Pad ? Hw->Pch.PadById(*Pad).Name : "";
    Described.push_back({{"root_port", At}, {"device", Ctrl.Name()}, {"pad", Pad ? Json(*Pad) : Json()}, {"pad_name", PadName},
                         {"power_level", Level ? 1 : 0}, {"security_level", Ctrl.SecurityLevel}});
    Text += " controller behind " + At + " at security level " + std::to_string(Ctrl.SecurityLevel) +
            (Pad ? ", powered by pad " + PadName + " at " + (Level ? "1" : "0") : ", always powered") +
            (Ctrl.RefuseSetLevel ? ", refuses level changes" : "") + (Ctrl.Absent ? ", never on the bus" : "") + ";";
  }
  if (!Described.empty()) Text.pop_back();
  auto Handles = std::make_shared<PciIoHandles>(P);
  P.Keep(Handles);
  PublishPciIoHandles(*Handles, Hw->Pci);
  P.Record("tbt", Text, {{"op", "platform"}, {"controllers", Described}, {"pm1_enable", Hw->Pm.Pm1Enable},
                         {"ec_register_1", Hw->Ec.Registers[0x01]}});
  return *Hw;
}

}  // namespace sim
