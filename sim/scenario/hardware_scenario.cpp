// The "hardware" field of a scenario boot: the device models of sim/devices/hardware_models.h and
// their settings. One builder both checks a field (without a platform, at parse time) and
// applies it, so the two cannot drift apart. Documented in docs/scenarios.md.
#include <set>

#include "sim/devices/hardware_models.h"
#include "sim/devices/pch_gpio_layout.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/platform_hardware.h"
#include "sim/scenario/scenario_values.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// Reads a hardware field in one pass and, given a platform, writes it to the models as it goes.
// Without a platform the model pointers stay null, and each part stops after its checks.
// Described_ is filled either way. Use a Builder for one Build only: the root ports pile up in
// Described_, so a second run would report them as duplicates.
class Builder {
 public:
  Builder(std::string Where, Platform *P) : Where_(std::move(Where)), P_(P) { Described_.FieldPath = Where_; }

  // What the field says of the parts the thunderbolt field describes too (read by Build).
  const PlatformHardwareDescription &Description() const { return Described_; }

  // Parts are written as they are read, so an error in "ec" would come after "pm_timer" had
  // already been applied. The earlier check without a platform is what finds such errors before
  // any model changes.
  void Build(const Json &V) {
    Keys(V, "", {"pm_timer", "pm1_enable", "ec", "pch", "root_ports", "comment"});
    PlatformHardware *Shared = nullptr;
    HardwareModels *Hw = nullptr;
    bool Made = false;
    if (P_ != nullptr) {
      // The models may already exist because another field set them up, and Made tells the two
      // cases apart. The Given flags are or-ed with their old value, so this field can't take back
      // what an earlier one stated.
      Shared = &SharedPlatformHardware(*P_, &Made);
      Hw = &Shared->Models;
      Shared->PmTimerGiven = Shared->PmTimerGiven || V.contains("pm_timer");
      Shared->EcGiven = Shared->EcGiven || V.contains("ec");
    }
    // The series comes first: pads and force-power pads are checked against its layout.
    const Json Pch = V.value("pch", Json::object());
    // A missing "pch" has been replaced by an empty object, so the code below takes its defaults
    // without a separate case.
    Keys(Pch, "pch", {"lpc_device_id", "root_port_function_maps", "root_port_functions", "p2sb", "pads", "comment"});
    const uint16_t DeviceId = static_cast<uint16_t>(Num(Pch, "lpc_device_id", "pch", 0xFFFF, 0xA305));
    // Only an id that the field states is described. The default 0xA305 still selects the pad
    // layout but isn't passed on as something the scenario said.
    if (Pch.contains("lpc_device_id")) {
      Described_.LpcDeviceId = DeviceId;
      Described_.LpcDeviceIdPath = Where_ + ".pch.lpc_device_id";
    }
    // The mask drops the low five bits, so 0x9D80 to 0x9D9F count as this series. For example,
    // 0x9D84 gives 0x9D80 and matches, while the default 0xA305 gives 0xA300 and doesn't.
    SeriesB_ = (DeviceId & 0xFFE0) == 0x9D80;
    // Setting the id lays the pads out afresh: only on models this field made.
    if (Hw != nullptr && (Made || Pch.contains("lpc_device_id"))) {
      // New models get the id even when it is the default, since their pads have no layout from
      // this field yet. On existing models an equal id is skipped, because setting it again would
      // throw away the pad settings made so far.
      if (Made || Hw->Pch.LpcDeviceId() != DeviceId) Hw->Pch.SetLpcDeviceId(DeviceId);
    }
    if (V.contains("pm_timer")) PmTimer(V.at("pm_timer"), Hw);
    if (V.contains("pm1_enable")) {
      const uint16_t Enable = static_cast<uint16_t>(Number(V.at("pm1_enable"), "pm1_enable", 0xFFFF));
      Described_.Pm1Enable = Enable;
      Described_.Pm1EnablePath = Where_ + ".pm1_enable";
      if (Hw != nullptr) Hw->Pm.Pm1Enable = Enable;
    }
    if (V.contains("ec")) Ec(V.at("ec"), Hw);
    PchParts(Pch, Hw);
    if (V.contains("root_ports")) RootPorts(V.at("root_ports"), Shared);
    // Comes last, once every part of the field has been written to the shared models.
    if (Shared != nullptr) PublishPlatformHardware(*P_, *Shared);
  }

 private:
  // Puts the field's own path in front, so "pch.pads" under "hardware" is reported as
  // "hardware.pch.pads". An empty Path means the field itself.
  [[noreturn]] void Fail(const std::string &Path, const std::string &What) const {
    throw ScenarioError(Where_ + (Path.empty() ? "" : "." + Path) + ": " + What);
  }

  // Refuses anything but an object and any key outside Allowed, so a misspelt setting is an error
  // and not a silent default. "comment" has to be text, but it still needs to be in Allowed to be
  // accepted.
  void Keys(const Json &Obj, const std::string &Path, const std::set<std::string> &Allowed) const {
    if (!Obj.is_object()) Fail(Path, "expected an object");
    if (Obj.contains("comment") && !Obj.at("comment").is_string()) Fail(Join(Path, "comment"), "expected a string (a comment is text)");
    for (const auto &[Key, Value] : Obj.items()) {
      if (Allowed.count(Key) != 0) continue;
      std::string List;
      for (const auto &A : Allowed) List += (List.empty() ? "" : ", ") + A;
      Fail((Path.empty() ? "" : Path + ".") + Key, "unknown field (expected one of: " + List + ")");
    }
  }

  uint64_t Number(const Json &V, const std::string &Path, uint64_t Max) const {
    return ScenarioNumber(V, Where_ + (Path.empty() ? "" : "." + Path), Max);
  }

  // Only a value that is present gets checked against Max; Default is returned as it is.
  uint64_t Num(const Json &Obj, const std::string &Key, const std::string &Path, uint64_t Max, uint64_t Default) const {
    return Obj.contains(Key) ? Number(Obj.at(Key), Join(Path, Key), Max) : Default;
  }

  // A missing flag is false. Numbers such as 0 and 1 are refused, so the type has to be a real
  // boolean.
  bool Flag(const Json &Obj, const std::string &Key, const std::string &Path) const {
    if (!Obj.contains(Key)) return false;
    if (!Obj.at(Key).is_boolean()) Fail(Join(Path, Key), "expected true or false");
    return Obj.at(Key).get<bool>();
  }

  static std::string Join(const std::string &Path, const std::string &Key) { return Path.empty() ? Key : Path + "." + Key; }

  // A pad by name ("GPP_B5") or id, in the series' layout.
  uint32_t Pad(const Json &V, const std::string &Path) const { return ReadPadId(V, Where_ + "." + Path, SeriesB_); }

  // Reads all settings into locals and writes them together at the end, so an error leaves the
  // timer as it was. Settings left out are written too, with their defaults, and replace earlier
  // values.
  void PmTimer(const Json &V, HardwareModels *Hw) const {
    const std::string P = "pm_timer";
    Keys(V, P, {"start", "read_cost_ns", "stuck_at", "stops_at_us", "read_limit", "record_reads", "absent", "comment"});
    const uint32_t Start = static_cast<uint32_t>(Num(V, "start", P, 0xFFFFFF, 0));
    const uint64_t Cost = Num(V, "read_cost_ns", P, 10000000000ULL, 1000);
    // Num has an upper limit only, so an explicit 0 gets this far and has to be refused here.
    if (Cost == 0) Fail(Join(P, "read_cost_ns"), "a read takes some time: expected at least 1");
    const uint64_t Limit = Num(V, "read_limit", P, ~0ULL, 10000000);
    std::optional<uint32_t> Stuck;
    // An optional keeps "stuck at 0" apart from "not stuck"; a plain number couldn't tell them
    // apart. The stop time below works the same way.
    if (V.contains("stuck_at")) Stuck = static_cast<uint32_t>(Number(V.at("stuck_at"), Join(P, "stuck_at"), 0xFFFFFFFF));
    std::optional<uint64_t> Stops;
    if (V.contains("stops_at_us")) Stops = Number(V.at("stops_at_us"), Join(P, "stops_at_us"), ~0ULL);
    const bool IsAbsent = Flag(V, "absent", P);
    // Flag gives false for a missing key, but recording is on by default, hence the test for the
    // key first. Only an explicit false turns it off.
    const bool RecordReads = !V.contains("record_reads") || Flag(V, "record_reads", P);
    if (Hw == nullptr) return;
    Hw->Pm.RecordReads = RecordReads;
    Hw->Pm.StartValue = Start;
    Hw->Pm.ReadCostNs = Cost;
    Hw->Pm.ReadLimit = Limit;
    Hw->Pm.StuckValue = Stuck;
    Hw->Pm.StopsAtUs = Stops;
    Hw->Pm.Absent = IsAbsent;
  }

  // Works like PmTimer: everything is checked into locals first and written together, so registers
  // that the field doesn't list are set to 0.
  void Ec(const Json &V, HardwareModels *Hw) const {
    const std::string P = "ec";
    Keys(V, P, {"registers", "accept_us", "answer_us", "fault", "pending_output", "data_port", "absent", "comment"});
    std::array<uint8_t, 256> Registers{};
    if (V.contains("registers")) {
      const Json &R = V.at("registers");
      if (!R.is_object()) Fail(Join(P, "registers"), "expected an object of \"register\": value");
      for (const auto &[Key, Value] : R.items()) {
        const std::string Where = Join(P, "registers." + Key);
        // JSON keys are text, so the register number is wrapped as a JSON string and read like any
        // other number. The limit of 0xFF also keeps the index inside the 256 entries. If two keys
        // read as the same register, the one visited last wins.
        Registers[Number(Json(Key), Where, 0xFF)] = static_cast<uint8_t>(Number(Value, Where, 0xFF));
      }
    }
    static const std::map<std::string, EcModel::Fault> kFaults = {{"none", EcModel::Fault::None},
                                                                  {"never_takes_byte", EcModel::Fault::NeverTakesByte},
                                                                  {"never_answers", EcModel::Fault::NeverAnswers},
                                                                  {"status_all_ones", EcModel::Fault::StatusAllOnes}};
    EcModel::Fault Fault = EcModel::Fault::None;
    if (V.contains("fault")) {
      const Json &F = V.at("fault");
      // The type is tested before the text is fetched, because get<std::string> on another type
      // would throw the JSON library's own error without the scenario path.
      if (!F.is_string() || kFaults.count(F.get<std::string>()) == 0) {
        Fail(Join(P, "fault"), "expected none, never_takes_byte, never_answers or status_all_ones");
      }
      Fault = kFaults.at(F.get<std::string>());
    }
    std::deque<uint8_t> Pending;
    if (V.contains("pending_output")) {
      const Json &B = V.at("pending_output");
      if (!B.is_array()) Fail(Join(P, "pending_output"), "expected an array of bytes");
      for (size_t I = 0; I < B.size(); ++I) {
        Pending.push_back(static_cast<uint8_t>(Number(B[I], Join(P, "pending_output[" + std::to_string(I) + "]"), 0xFF)));
      }
    }
    const uint64_t Accept = Num(V, "accept_us", P, 10000000, 2);
    const uint64_t Answer = Num(V, "answer_us", P, 10000000, 5);
    const uint8_t Data = static_cast<uint8_t>(Num(V, "data_port", P, 0xFF, 0));
    const bool IsAbsent = Flag(V, "absent", P);
    if (Hw == nullptr) return;
    Hw->Ec.Registers = Registers;
    // "absent" wins over "fault": a controller that isn't there is modelled as a status port
    // reading all ones. The fault name has still been checked above.
    Hw->Ec.Faults = IsAbsent ? EcModel::Fault::StatusAllOnes : Fault;
    Hw->Ec.AcceptUs = Accept;
    Hw->Ec.AnswerUs = Answer;
    Hw->Ec.PendingOutput = Pending;
    Hw->Ec.DataLatch = Data;
  }

  // Takes the "pch" object, possibly empty, and handles maps, bridge and pads independently of
  // each other. SeriesB_ must be set before this, since pad names are resolved with it.
  void PchParts(const Json &V, HardwareModels *Hw) {
    // root_port_function_maps' older name, root_port_functions, is what the docs used.
    if (V.contains("root_port_function_maps") && V.contains("root_port_functions")) {
      Fail("pch.root_port_functions", "the same as root_port_function_maps (an older name for it); give one of them");
    }
    const std::string Maps = V.contains("root_port_functions") ? "root_port_functions" : "root_port_function_maps";
    if (V.contains(Maps)) {
      const Json &F = V.at(Maps);
      if (!F.is_array() || F.size() > 6) Fail("pch." + Maps, "expected up to six 32-bit maps (controllers 0 to 5)");
      // Keeps the key the scenario used, old or new, so that later messages point at text the
      // author can find.
      Described_.RootPortFunctionMapsPath = Where_ + ".pch." + Maps;
      for (size_t I = 0; I < F.size(); ++I) {
        const uint32_t Map = static_cast<uint32_t>(Number(F[I], "pch." + Maps + "[" + std::to_string(I) + "]", 0xFFFFFFFF));
        // The limit of six above bounds this index. A shorter list leaves the maps of the
        // remaining controllers untouched.
        Described_.RootPortFunctionMaps[I] = Map;
        if (Hw != nullptr) Hw->Pch.RootPortFunctionMap[I] = Map;
      }
    }
    if (V.contains("p2sb")) {
      const Json &S = V.at("p2sb");
      const std::string P = "pch.p2sb";
      Keys(S, P, {"hidden", "initial_busy_reads", "busy_reads", "always_busy", "never_completes", "response", "comment"});
      const bool Hidden = Flag(S, "hidden", P), AlwaysBusy = Flag(S, "always_busy", P), Never = Flag(S, "never_completes", P);
      const uint32_t Initial = static_cast<uint32_t>(Num(S, "initial_busy_reads", P, 0xFFFFFFF, 0));
      const uint32_t Busy = static_cast<uint32_t>(Num(S, "busy_reads", P, 0xFFFFFFF, 1));
      std::optional<uint8_t> Response;
      // Left out, the response stays unset and none is forced; 0 is a forced value like 1 to 3.
      if (S.contains("response")) Response = static_cast<uint8_t>(Number(S.at("response"), Join(P, "response"), 3));
      // Once "p2sb" is present all six settings are written, so those it omits return to their
      // defaults.
      if (Hw != nullptr) {
        P2sbBridge &B = Hw->Pch.P2sb();
        B.Hidden = Hidden;
        B.AlwaysBusy = AlwaysBusy;
        B.NeverCompletes = Never;
        B.InitialBusyReads = Initial;
        B.BusyReads = Busy;
        B.ForcedResponse = Response;
      }
    }
    if (V.contains("pads")) {
      const Json &Pads = V.at("pads");
      if (!Pads.is_array()) Fail("pch.pads", "expected an array of pads");
      for (size_t I = 0; I < Pads.size(); ++I) {
        const std::string P = "pch.pads[" + std::to_string(I) + "]";
        const Json &D = Pads[I];
        Keys(D, P, {"pad", "tx", "ownership", "tx_locked", "input", "comment"});
        if (!D.contains("pad")) Fail(Join(P, "pad"), "expected the pad id");
        const uint32_t Id = Pad(D.at("pad"), Join(P, "pad"));
        const uint64_t Tx = Num(D, "tx", P, 1, 0);
        const uint8_t Ownership = static_cast<uint8_t>(Num(D, "ownership", P, 0xF, 0));
        const bool Locked = Flag(D, "tx_locked", P);
        std::optional<bool> Input;
        // Three states: no external input, driven low (0) and driven high (1).
        if (D.contains("input")) Input = Number(D.at("input"), Join(P, "input"), 1) != 0;
        // Goes on with the next pad instead of returning, so that a check without a platform still
        // covers the whole list.
        if (Hw == nullptr) continue;
        PchModel::Pad &Pad = Hw->Pch.PadById(Id);
        // Replaces bit 0 and keeps the other bits: 0x301 with tx 0 becomes 0x300. A pad listed
        // without "tx" gets the default 0, so its bit is cleared as well.
        Pad.Dw0 = (Pad.Dw0 & ~1u) | static_cast<uint32_t>(Tx);
        Pad.Ownership = Ownership;
        Pad.TxLocked = Locked;
        Pad.ExternalInput = Input;
      }
    }
  }

  // Compares each port with the earlier ones of this field by device and function. Described_
  // holds those in both passes, so duplicates are found without a platform too.
  void RootPorts(const Json &V, PlatformHardware *Hw) {
    if (!V.is_array()) Fail("root_ports", "expected an array of root ports");
    for (size_t I = 0; I < V.size(); ++I) {
      RootPortConfig Port = ReadRootPort(V[I], Where_ + ".root_ports[" + std::to_string(I) + "]", SeriesB_);
      for (const RootPortConfig &Other : Described_.RootPorts) {
        if (Other.Device == Port.Device && Other.Function == Port.Function) {
          Fail("root_ports[" + std::to_string(I) + "]", "a second root port at " + RootPortName(Port));
        }
      }
      // The models are built before the next line, which moves Port away and leaves it without
      // usable contents.
      if (Hw != nullptr) BuildRootPort(*Hw, Port);
      Described_.RootPorts.push_back(std::move(Port));
    }
  }

  std::string Where_;
  // Null while a field is only checked; otherwise the platform whose shared models are written.
  Platform *P_;
  // Decided by Build from the device id and read by the pad and root port parsing after it.
  bool SeriesB_ = false;
  PlatformHardwareDescription Described_;
};

}  // namespace

// Runs the check pass for its description alone and changes no model. The result is returned by
// value, as the Builder holding it ends with this function. A faulty field throws ScenarioError
// with Path in front.
PlatformHardwareDescription DescribeHardwareField(const Json &Field, const std::string &Path) {
  Builder B(Path, nullptr);
  B.Build(Field);
  return B.Description();
}

namespace {

// Both steps make a fresh Builder, so nothing read during the check carries over. Only the second
// passes a platform, which is what turns checking into applying.
const bool kRegistered = [] {
  RegisterBootField("hardware", {[](const Json &V, const std::string &Where) { Builder(Where, nullptr).Build(V); },
                                 [](Platform &P, const Json &V) { Builder("hardware", &P).Build(V); }});
  return true;
}();

}  // namespace
}  // namespace sim
