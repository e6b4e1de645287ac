/*
 * Turns the JSON description of a boot's root ports and Thunderbolt controllers into device
 * models. ReadRootPort and ReadTbtController check the keys and fill plain config structs, which
 * hold defaults for what the scenario leaves out and the paths that errors are reported under.
 * When a boot has both the "hardware" and the "thunderbolt" field, a check registered at start-up
 * compares the two descriptions through RootPortSettings and throws on the first difference.
 * BuildRootPort then copies a config into the shared models, where a port that is already there is
 * reused, so it relies on the two fields agreeing. PublishPlatformHardware comes last, as it
 * reports what the models hold by then.
 */
#include "sim/scenario/platform_hardware.h"

#include <algorithm>
#include <cstdio>

#include "sim/devices/device_events.h"
#include "sim/devices/pch_gpio_layout.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_values.h"

namespace sim {
namespace {

using Json = nlohmann::json;

constexpr uint64_t kLongestMs = 86400000;  // a day: no wait of a real controller is longer

const std::set<std::string> kRootPortKeys = {"at", "device", "function", "secondary_bus", "subordinate_bus", "id", "absent", "thunderbolt"};
// Holds both spellings of the two renamed keys, so that an older scenario passes the key check and
// Named can then choose between them.
const std::set<std::string> kControllerKeys = {
    "security_level", "refuses_set_level", "refuse_set_level", "absent", "answer_ms", "drop_ms", "done_never_drops",
    "power_pad", "power_level", "power_on_ms", "leave_after_ms", "absent_for_ms", "pad_input", "pad_ownership",
    "pad_owner", "id_early_ms", "buses_after_probe", "buses_after_return", "mailbox"};

std::string Join(const std::string &Path, const std::string &Key) { return Path + "." + Key; }

bool Flag(const Json &Obj, const char *Key, const std::string &Path) {
  return Obj.contains(Key) && ScenarioBool(Obj.at(Key), Join(Path, Key));
}

// The scenario speaks in milliseconds and the configs in microseconds. A given value is multiplied
// by 1000, while DefaultUs is returned as it is: "answer_ms": 20 and a missing key with the
// default 20000 both give 20000.
uint64_t Ms(const Json &Obj, const char *Key, const std::string &Path, uint64_t DefaultUs) {
  return Obj.contains(Key) ? ScenarioNumber(Obj.at(Key), Join(Path, Key), kLongestMs) * 1000 : DefaultUs;
}

// The key a setting is given under, or its alias; both at once is an error.
const char *Named(const Json &Obj, const char *Key, const char *Alias, const std::string &Path) {
  // Two spellings with different values would leave no way to tell which one counts, so this is
  // refused even when the values are the same.
  if (Obj.contains(Key) && Obj.contains(Alias)) {
    throw ScenarioError(Join(Path, Alias) + ": the same as " + Key + " (an older name for it); give one of them");
  }
  // With neither spelling present this returns Key, so the result does not mean that the key
  // exists; callers still test for it.
  return Obj.contains(Alias) ? Alias : Key;
}

// [secondary, subordinate], as the platform sets a root port's bus numbers.
std::optional<std::pair<uint8_t, uint8_t>> Buses(const Json &C, const char *Key, const std::string &Path) {
  // No value is kept apart from [0, 0]: the first leaves the setting unset, the second is a real
  // pair of bus numbers.
  if (!C.contains(Key)) return std::nullopt;
  const Json &V = C.at(Key);
  const std::string Where = Join(Path, Key);
  if (!V.is_array() || V.size() != 2) throw ScenarioError(Where + ": expected [secondary, subordinate] bus numbers");
  return std::pair<uint8_t, uint8_t>{static_cast<uint8_t>(ScenarioNumber(V[0], Where + "[0]", 0xFF)),
                                     static_cast<uint8_t>(ScenarioNumber(V[1], Where + "[1]", 0xFF))};
}

}  // namespace

// "00:1C.4": a function on bus 0.
std::pair<uint8_t, uint8_t> ReadRootPortLocation(const Json &V, const std::string &Path) {
  const std::string Text = ScenarioString(V, Path);
  unsigned Bus = 0, Device = 0, Function = 0;
  char Tail = 0;
  // Tail is there to catch text after the location. "00:1C.4" fills three values (bus 0, device
  // 0x1C = 28, function 4), "00:1C" only two, and "00:1C.48" four, because the function takes one
  // digit and the 8 lands in Tail. Only a count of exactly three passes.
  if (std::sscanf(Text.c_str(), "%2x:%2x.%1u%c", &Bus, &Device, &Function, &Tail) != 3 || Bus != 0 || Device > 31 ||
      Function > 7) {
    throw ScenarioError(Path + ": expected a root port on bus 0 as \"00:DD.F\" (hex device, function 0-7), got \"" + Text + "\"");
  }
  return {static_cast<uint8_t>(Device), static_cast<uint8_t>(Function)};
}

namespace {

std::string Hex(uint64_t V, int Digits) { return HexValue(V, Digits); }
// The reverse of the reading overload above, for RootPortSettings. Division drops any part of a
// millisecond, but values read from a scenario are multiples of 1000 and so are the struct's
// defaults, so two different settings do not end up with the same text.
std::string Ms(uint64_t Us) { return std::to_string(Us / 1000); }
std::string YesNo(bool B) { return B ? "true" : "false"; }

}  // namespace

std::string RootPortName(const RootPortConfig &Port) { return PciLocationText({0, Port.Device, Port.Function}); }

uint32_t ReadPadId(const Json &V, const std::string &Path, bool SeriesB) {
  const std::vector<GpioGroupLayout> &Layout = GpioLayout(SeriesB);
  // A number, or text that begins with "0x", is taken as a pad id; other text is looked up as a
  // group name and pad number.
  if (!V.is_string() || V.get<std::string>().rfind("0x", 0) == 0) {
    const auto Id = static_cast<uint32_t>(ScenarioNumber(V, Path, 0xFFFFFFFF));
    const uint32_t Group = (Id >> 16) & 0xFF;
    // An id is the chipset id in the top byte, the group in the next and the pad in the low 16
    // bits: 0x03010005 is chipset 3, group 1, pad 5. The group is tested before it indexes Layout,
    // so the order of these conditions matters.
    if ((Id >> 24) != GpioChipsetId(SeriesB) || Group >= Layout.size() || (Id & 0xFFFF) >= Layout[Group].PadCount) {
      throw ScenarioError(Path + ": " + HexValue(Id, 8) + " is not a pad of this PCH (chipset id " + std::to_string(GpioChipsetId(SeriesB)) +
                          ", " + std::to_string(Layout.size()) + " groups)");
    }
    return Id;
  }
  const std::string Name = V.get<std::string>();
  for (size_t G = 0; G < Layout.size(); ++G) {
    const std::string Group = Layout[G].Name;
    // A group name alone, without a pad number, is not a pad. A mismatch moves on to the next
    // group instead of failing, since one group's name may be the beginning of another's.
    if (Name.rfind(Group, 0) != 0 || Name.size() == Group.size()) continue;
    const std::string Number = Name.substr(Group.size());
    // At most three characters, all digits, keeps std::stoul below from throwing on text that is
    // not a number or is too large.
    if (Number.size() > 3 || Number.find_first_not_of("0123456789") != std::string::npos) continue;
    const unsigned long N = std::stoul(Number);
    if (N >= Layout[G].PadCount) continue;
    // The same packing that the id branch takes apart, so a pad given by name and the same pad
    // given by id compare equal in CheckDescriptionsAgree.
    return (static_cast<uint32_t>(GpioChipsetId(SeriesB)) << 24) | (static_cast<uint32_t>(G) << 16) | static_cast<uint32_t>(N);
  }
  throw ScenarioError(Path + ": no pad \"" + Name + "\" on this PCH (a group name and a pad number, \"GPP_B5\", or a pad id)");
}

// ExtraKeys only widens the set of accepted keys. Their values are not read here; the caller has
// to do that.
TbtControllerConfig ReadTbtController(const Json &C, const std::string &Path, bool SeriesB, const std::set<std::string> &ExtraKeys) {
  std::set<std::string> Keys = kControllerKeys;
  Keys.insert(ExtraKeys.begin(), ExtraKeys.end());
  ScenarioOnlyKeys(C, Path, Keys);
  TbtControllerConfig S;
  if (C.contains("security_level")) S.SecurityLevel = static_cast<uint8_t>(ScenarioNumber(C.at("security_level"), Join(Path, "security_level"), 0xFF));
  S.RefusesSetLevel = Flag(C, Named(C, "refuses_set_level", "refuse_set_level", Path), Path);
  S.Absent = Flag(C, "absent", Path);
  S.DoneNeverDrops = Flag(C, "done_never_drops", Path);
  // Each time passes the field's own initial value as the default, so a missing key leaves the
  // default of TbtControllerConfig in force and the numbers are written in one place only.
  S.AnswerUs = Ms(C, "answer_ms", Path, S.AnswerUs);
  S.DropUs = Ms(C, "drop_ms", Path, S.DropUs);
  S.PowerOnUs = Ms(C, "power_on_ms", Path, S.PowerOnUs);
  S.LeaveAfterUs = Ms(C, "leave_after_ms", Path, S.LeaveAfterUs);
  S.AbsentForUs = Ms(C, "absent_for_ms", Path, S.AbsentForUs);
  S.IdEarlyUs = Ms(C, "id_early_ms", Path, S.IdEarlyUs);
  if (C.contains("power_pad")) S.PowerPad = ReadPadId(C.at("power_pad"), Join(Path, "power_pad"), SeriesB);
  if (C.contains("power_level")) S.PowerLevel = ScenarioNumber(C.at("power_level"), Join(Path, "power_level"), 1) != 0;
  // The spelling the scenario used is kept and goes into the path below, so that an error names
  // the key the writer will find in the file.
  const char *Ownership = Named(C, "pad_ownership", "pad_owner", Path);
  if (C.contains("pad_input") || C.contains(Ownership)) {
    // BuildRootPort applies these two settings only when there is a power pad. Without this check
    // they would be dropped in silence.
    if (!S.PowerPad) throw ScenarioError(Path + ": pad_input and pad_ownership describe the power_pad; name it");
    if (C.contains("pad_input")) S.PadInput = ScenarioNumber(C.at("pad_input"), Join(Path, "pad_input"), 1) != 0;
    if (C.contains(Ownership)) S.PadOwnership = static_cast<uint8_t>(ScenarioNumber(C.at(Ownership), Join(Path, Ownership), 3));
  }
  S.BusesAfterProbe = Buses(C, "buses_after_probe", Path);
  S.BusesAfterReturn = Buses(C, "buses_after_return", Path);
  if (C.contains("mailbox")) {
    const Json &V = C.at("mailbox");
    const std::string Pairs = V.is_string() ? V.get<std::string>() : "";
    // BuildRootPort derives its two mailbox flags by exclusion, so a spelling outside these three
    // would switch both on. A new name needs a change there as well.
    if (Pairs != "0x54C" && Pairs != "0xF0" && Pairs != "both") {
      throw ScenarioError(Join(Path, "mailbox") + ": expected \"0x54C\", \"0xF0\" or \"both\"");
    }
    S.Mailbox = Pairs;
  }
  return S;
}

RootPortConfig ReadRootPort(const Json &R, const std::string &Path, bool SeriesB, const std::set<std::string> &ExtraKeys) {
  std::set<std::string> Keys = kRootPortKeys;
  Keys.insert(ExtraKeys.begin(), ExtraKeys.end());
  ScenarioOnlyKeys(R, Path, Keys);
  RootPortConfig S;
  S.Path = Path;
  // Either number alone counts here, so "at" together with only "device" is already a conflict.
  const bool Numbers = R.contains("device") || R.contains("function");
  if (R.contains("at") && Numbers) throw ScenarioError(Path + ": give the root port as \"at\", or as \"device\" and \"function\", not both");
  if (R.contains("at")) {
    std::tie(S.Device, S.Function) = ReadRootPortLocation(R.at("at"), Join(Path, "at"));
  } else if (R.contains("device") && R.contains("function")) {
    S.Device = static_cast<uint8_t>(ScenarioNumber(R.at("device"), Join(Path, "device"), 31));
    S.Function = static_cast<uint8_t>(ScenarioNumber(R.at("function"), Join(Path, "function"), 7));
  } else {
    throw ScenarioError(Join(Path, "at") + ": expected the root port's location on bus 0, \"00:1C.4\"");
  }
  if (R.contains("secondary_bus")) S.SecondaryBus = static_cast<uint8_t>(ScenarioNumber(R.at("secondary_bus"), Join(Path, "secondary_bus"), 0xFF));
  // Must follow the reading of secondary_bus, whose result is the default here: "secondary_bus" 5
  // alone gives buses 5 to 5, a port with a single bus behind it.
  S.SubordinateBus = R.contains("subordinate_bus")
                         ? static_cast<uint8_t>(ScenarioNumber(R.at("subordinate_bus"), Join(Path, "subordinate_bus"), 0xFF))
                         : S.SecondaryBus;
  if (R.contains("id")) S.Id = static_cast<uint32_t>(ScenarioNumber(R.at("id"), Join(Path, "id"), 0xFFFFFFFF));
  S.Absent = Flag(R, "absent", Path);
  if (R.contains("thunderbolt")) {
    S.ControllerPath = Join(Path, "thunderbolt");
    S.Controller = ReadTbtController(R.at("thunderbolt"), S.ControllerPath, SeriesB);
  }
  return S;
}

// The order of the rows is part of the contract, because CheckDescriptionsAgree compares two lists
// index by index. The port's five rows come first and the controller's follow only if there is
// one; the "thunderbolt" row says which case it is. A setting added to the configs needs a row
// here, or a difference in it goes unnoticed.
std::vector<std::pair<std::string, std::string>> RootPortSettings(const RootPortConfig &P) {
  std::vector<std::pair<std::string, std::string>> Out = {
      {"secondary_bus", Hex(P.SecondaryBus, 2)}, {"subordinate_bus", Hex(P.SubordinateBus, 2)}, {"id", Hex(P.Id, 8)},
      {"absent", YesNo(P.Absent)}, {"thunderbolt", P.Controller ? "a controller" : "no controller"}};
  if (!P.Controller) return Out;
  const TbtControllerConfig &C = *P.Controller;
  // An unset pair gets a text of its own, so that it differs from a pair of zeros.
  const auto Pair = [](const std::optional<std::pair<uint8_t, uint8_t>> &B) {
    return B ? "[" + Hex(B->first, 2) + ", " + Hex(B->second, 2) + "]" : std::string("none");
  };
  const std::vector<std::pair<std::string, std::string>> Controller = {
      {"security_level", std::to_string(C.SecurityLevel)},
      {"refuses_set_level", YesNo(C.RefusesSetLevel)},
      {"absent", YesNo(C.Absent)},
      {"answer_ms", Ms(C.AnswerUs)},
      {"drop_ms", Ms(C.DropUs)},
      {"done_never_drops", YesNo(C.DoneNeverDrops)},
      {"power_pad", C.PowerPad ? Hex(*C.PowerPad, 8) : "none"},
      {"power_level", std::to_string(C.PowerLevel ? 1 : 0)},
      {"power_on_ms", Ms(C.PowerOnUs)},
      {"leave_after_ms", Ms(C.LeaveAfterUs)},
      {"absent_for_ms", Ms(C.AbsentForUs)},
      {"pad_input", C.PadInput ? std::to_string(*C.PadInput ? 1 : 0) : "as driven"},
      {"pad_ownership", C.PadOwnership ? std::to_string(*C.PadOwnership) : "as the PCH has it"},
      {"id_early_ms", Ms(C.IdEarlyUs)},
      {"buses_after_probe", Pair(C.BusesAfterProbe)},
      {"buses_after_return", Pair(C.BusesAfterReturn)},
      {"mailbox", C.Mailbox}};
  // The prefix keeps the controller's "absent" apart from the port's "absent" and tells
  // CheckDescriptionsAgree which object a row belongs to.
  for (const auto &[Key, Value] : Controller) Out.push_back({"thunderbolt." + Key, Value});
  return Out;
}

namespace {

// "(top).thunderbolt.pm1_enable: PM1 enable is described differently in (top).hardware.pm1_enable:
// 0x0121 here, 0x0100 there".
[[noreturn]] void Disagree(const std::string &Here, const std::string &Thing, const std::string &Ours, const std::string &There,
                           const std::string &Theirs) {
  throw ScenarioError(Here + ": " + Thing + " is described differently in " + There + ": " + Ours + " here, " + Theirs +
                      " there; describe it in one field, or alike in both");
}

// Compares one optional value of the two descriptions, with Default standing in for a side that is
// silent. PM1 enable 0x0121 in Second and nothing in First compares 0x0121 with 0x0100 and throws;
// 0x0100 in Second would pass. Digits affects only the message.
template <typename T>
void Agree(const std::optional<T> &First, const std::string &FirstPath, const std::optional<T> &Second, const std::string &SecondPath,
           T Default, const std::string &Thing, const PlatformHardwareDescription &A, const PlatformHardwareDescription &B,
           int Digits) {
  if (!First && !Second) return;
  const T One = First.value_or(Default), Other = Second.value_or(Default);
  if (One == Other) return;
  // A silent side has no path for the value, so the path of its whole field is named and the value
  // is marked as the default.
  Disagree(Second ? SecondPath : B.FieldPath, Thing, HexValue(Other, Digits) + (Second ? "" : " (the default)"),
           First ? FirstPath : A.FieldPath, HexValue(One, Digits) + (First ? "" : " (the default)"));
}

}  // namespace

void CheckDescriptionsAgree(const PlatformHardwareDescription &First, const PlatformHardwareDescription &Second) {
  Agree(First.LpcDeviceId, First.LpcDeviceIdPath, Second.LpcDeviceId, Second.LpcDeviceIdPath, uint16_t{0xA305},
        "the PCH's LPC device id", First, Second, 4);
  for (size_t I = 0; I < First.RootPortFunctionMaps.size(); ++I) {
    const std::string Index = "[" + std::to_string(I) + "]";
    Agree(First.RootPortFunctionMaps[I], First.RootPortFunctionMapsPath + Index, Second.RootPortFunctionMaps[I],
          Second.RootPortFunctionMapsPath + Index, uint32_t{0x3210}, "the function map of root-port controller " + std::to_string(I),
          First, Second, 4);
  }
  Agree(First.Pm1Enable, First.Pm1EnablePath, Second.Pm1Enable, Second.Pm1EnablePath, uint16_t{0x0100}, "PM1 enable", First, Second, 4);
  // Ports are paired by device and function, not by their position in the lists. A port that only
  // one side describes finds no partner and is accepted.
  for (const RootPortConfig &B : Second.RootPorts) {
    for (const RootPortConfig &A : First.RootPorts) {
      if (A.Device != B.Device || A.Function != B.Function) continue;
      const auto Ours = RootPortSettings(B), Theirs = RootPortSettings(A);
      // The lists differ in length only when one side has no controller. The "thunderbolt" row
      // then differs and throws before the longer list's extra rows would matter.
      for (size_t K = 0; K < std::min(Ours.size(), Theirs.size()); ++K) {
        if (Ours[K] == Theirs[K]) continue;
        const std::string &Key = Ours[K].first;
        const bool OfController = Key.rfind("thunderbolt.", 0) == 0;
        // 12 is the length of "thunderbolt." with its dot. The row named plain "thunderbolt" lacks
        // the dot, so it is treated as a row of the port.
        const std::string Name = OfController ? Key.substr(12) : Key;
        std::string Here = OfController && B.Controller ? B.ControllerPath + "." + Name : B.Path + "." + Name;
        const std::string There = OfController && A.Controller ? A.ControllerPath : A.Path;
        // Whether there is a controller at all: "a controller here, no controller there".
        if (Key == "thunderbolt" && B.Controller) Here = B.ControllerPath;
        // The "thunderbolt" row's value is already a phrase, "a controller" or "no controller", so
        // its name is left out of the message.
        Disagree(Here, "root port " + RootPortName(B), (Key == "thunderbolt" ? "" : Name + " ") + Ours[K].second, There, Theirs[K].second);
      }
    }
  }
}

namespace {

// The variable exists for its initialiser, which registers the check during static initialisation,
// without a call from elsewhere.
const bool kRegistered = [] {
  RegisterBootFieldsCheck([](const std::map<std::string, Json> &Fields, const std::string &Path) {
    const auto Hardware = Fields.find("hardware"), Thunderbolt = Fields.find("thunderbolt");
    if (Hardware == Fields.end() || Thunderbolt == Fields.end()) return;
    // "hardware" is passed as First, so an error leads with the path in "thunderbolt" and refers
    // back to the one in "hardware".
    CheckDescriptionsAgree(DescribeHardwareField(Hardware->second, Path + ".hardware"),
                           DescribeThunderboltField(Thunderbolt->second, Path + ".thunderbolt"));
  });
  return true;
}();

}  // namespace

// Both fields must come through the same name to build into the same models; keeping it in this
// one function ensures that.
PlatformHardware &SharedPlatformHardware(Platform &P, bool *Made) { return P.SharedModel<PlatformHardware>("platform hardware", Made, P); }

PciRootPort &BuildRootPort(PlatformHardware &Hw, const RootPortConfig &S) {
  // Nothing of S is applied in this case, neither the port's settings nor the controller's: the
  // first description built is the one that stands.
  if (PciRootPort *Existing = Hw.Models.Pci.RootPort(S.Device, S.Function)) return *Existing;  // the other field's, the same
  PciRootPort &Port = *Hw.Models.Pci.AddRootPort(S.Device, S.Function, S.Id);
  Port.SetBuses(S.SecondaryBus, S.SubordinateBus);
  Port.Absent = S.Absent;
  if (!S.Controller) return Port;
  const TbtControllerConfig &C = *S.Controller;
  TbtControllerModel &Ctrl = Hw.Models.AddThunderbolt(Port, C.PowerPad, C.PowerLevel);
  Ctrl.SecurityLevel = C.SecurityLevel;
  Ctrl.RefuseSetLevel = C.RefusesSetLevel;
  Ctrl.Absent = C.Absent;
  Ctrl.AnswerUs = C.AnswerUs;
  Ctrl.DropUs = C.DropUs;
  Ctrl.DoneNeverDrops = C.DoneNeverDrops;
  Ctrl.PowerOnUs = C.PowerOnUs;
  Ctrl.LeaveAfterUs = C.LeaveAfterUs;
  Ctrl.AbsentForUs = C.AbsentForUs;
  Ctrl.IdEarlyUs = C.IdEarlyUs;
  Ctrl.BusesAfterProbe = C.BusesAfterProbe;
  Ctrl.BusesAfterReturn = C.BusesAfterReturn;
  // "0x54C" turns on only the first flag, "0xF0" only the second, and "both" passes both tests.
  Ctrl.Pair54C = C.Mailbox != "0xF0";
  Ctrl.PairF0 = C.Mailbox != "0x54C";
  if (C.PowerPad) {
    // The pad's sampled input held at a level of its own, and a pad the host does not own.
    PchModel::Pad &Pad = Hw.Models.Pch.PadById(*C.PowerPad);
    // An unset option leaves the pad as the model has it, which RootPortSettings words as "as
    // driven" and "as the PCH has it". A given 0 is a setting and is written.
    if (C.PadInput) Pad.ExternalInput = *C.PadInput;
    if (C.PadOwnership) Pad.Ownership = *C.PadOwnership;
  }
  return Port;
}

void PublishPlatformHardware(Platform &P, PlatformHardware &Hw) {
  PublishPciIoHandles(Hw.PciIo, Hw.Models.Pci);
  Json Described = Json::array();
  std::string Text = "Thunderbolt platform:";
  // Works from the models and not from the configs, so controllers that either field built are
  // listed.
  for (const auto &Ctrl : Hw.Models.Controllers) {
    const PciRootPort &Port = *Ctrl->Port;
    const std::string At = PciLocationText(Port.At());
    const std::optional<uint32_t> Pad = Ctrl->PowerPad;
    const bool Level = Ctrl->PowerLevel;
    const std::string PadName = Pad ? Hw.Models.Pch.PadById(*Pad).Name : "";
    Described.push_back({{"root_port", At}, {"device", Ctrl->Name()}, {"pad", Pad ? Json(*Pad) : Json()}, {"pad_name", PadName},
                         {"power_level", Level ? 1 : 0}, {"security_level", Ctrl->SecurityLevel}});
    Text += " controller behind " + At + " at security level " + std::to_string(Ctrl->SecurityLevel) +
            (Pad ? ", powered by pad " + PadName + " at " + (Level ? "1" : "0") : ", always powered") +
            (Ctrl->RefuseSetLevel ? ", refuses level changes" : "") + (Ctrl->Absent ? ", never on the bus" : "") + ";";
  }
  // The handles above are published even for a boot without controllers; only the event is left
  // out. Returning here also keeps pop_back from taking the colon of the heading, since it is
  // meant for the semicolon after the last controller.
  if (Described.empty()) return;
  Text.pop_back();
  P.Record("tbt", Text, {{"op", "platform"}, {"controllers", Described}, {"pm1_enable", Hw.Models.Pm.Pm1Enable},
                         {"ec_register_1", Hw.Models.Ec.Registers[0x01]}});
}

}  // namespace sim
