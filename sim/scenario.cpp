/*
 * Turns a JSON description of one or more boots into a Scenario, and later plays the parts of a
 * boot against a Platform. ParseScenario walks the document with Reader, which reports what it
 * rejects as a ScenarioError naming the place, and leaves plain ScenarioBoot and ScenarioStep
 * values behind. PrepareBoot then lays down the state a boot starts from, and RunStep performs one
 * action; PrepareBoot goes through RunStep itself to install protocols. Two shared registries, for
 * extra boot fields and for protocol factories, let other code extend this, and they must be
 * filled before parsing or installing consults them.
 */
#include "sim/scenario.h"

#include <fstream>
#include <set>
#include <sstream>

#include <array>

#include "boot_manager_callback.h"
#include "core/platform_variables.h"
#include "platform_guids.h"
#include "sim/driver_calls.h"
#include "sim/guid_names.h"
#include "sim/platform.h"
#include "uefi/hob.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// The map lives inside the function so that it is constructed on first use. Other source files
// register fields from static initializers, whose order across files is not defined, and a plain
// global could still be unconstructed at that point.
std::map<std::string, BootField> &BootFields() {
  static std::map<std::string, BootField> F;
  return F;
}

// Errors carry "file: path.to.field: what was expected".
class Reader {
 public:
  explicit Reader(std::string Origin) : Origin_(std::move(Origin)) {}

  // Being noreturn lets value-returning methods such as Tpl end in a call to Fail with no return
  // after it. A message comes out like "a.json: boots[0].hobs[1].guid: unknown GUID name ...".
  [[noreturn]] void Fail(const std::string &Path, const std::string &What) const {
    throw ScenarioError(Origin_ + ": " + Path + ": " + What);
  }

  // Also serves as the check that Obj is an object, so callers can look up keys right after it. A
  // misspelt optional field would otherwise be ignored silently; here "step" for "steps" stops the
  // load and lists the accepted names.
  void OnlyKeys(const Json &Obj, const std::string &Path, const std::set<std::string> &Allowed) const {
    if (!Obj.is_object()) Fail(Path, "expected an object");
    for (const auto &[Key, Value] : Obj.items()) {
      if (Allowed.count(Key) == 0) {
        std::string List;
        for (const auto &A : Allowed) List += (List.empty() ? "" : ", ") + A;
        Fail(Path + "." + Key, "unknown field (expected one of: " + List + ")");
      }
    }
  }

  // Takes a non-negative JSON integer or a string; strings are there because JSON has no hex
  // literals. Base 0 lets the prefix choose the base, so "0x10" gives 16 and "10" gives 10.
  // Negative JSON numbers and fractions end in Fail, and Max is inclusive.
  uint64_t Number(const Json &V, const std::string &Path, uint64_t Max = ~0ULL) const {
    uint64_t N = 0;
    if (V.is_number_unsigned() || (V.is_number_integer() && V.get<int64_t>() >= 0)) {
      N = V.get<uint64_t>();
    } else if (V.is_string()) {
      const std::string S = V.get<std::string>();
      size_t Used = 0;
      try {
        N = std::stoull(S, &Used, 0);
      } catch (...) {
        // Text that is no number and text too large for 64 bits both throw, and both are folded
        // into the error below. Comparing Used with the length catches trailing text: "12ab" stops
        // after two characters out of four.
        Used = 0;
      }
      if (Used == 0 || Used != S.size()) Fail(Path, "expected a number (decimal or 0x hex), got \"" + S + "\"");
    } else {
      Fail(Path, "expected a number (decimal or 0x hex string)");
    }
    if (N > Max) Fail(Path, "expected a number of at most " + std::to_string(Max));
    return N;
  }

  EFI_GUID Guid(const Json &V, const std::string &Path) const {
    if (!V.is_string()) Fail(Path, "expected a GUID name or a GUID text 8-4-4-4-12");
    auto G = GuidFromNameOrText(V.get<std::string>());
    if (!G) Fail(Path, "unknown GUID name or malformed GUID \"" + V.get<std::string>() + "\"");
    return *G;
  }

  EFI_TPL Tpl(const Json &V, const std::string &Path) const {
    if (V.is_string()) {
      const std::string S = V.get<std::string>();
      if (S == "TPL_APPLICATION") return TPL_APPLICATION;
      if (S == "TPL_CALLBACK") return TPL_CALLBACK;
      if (S == "TPL_NOTIFY") return TPL_NOTIFY;
      if (S == "TPL_HIGH_LEVEL") return TPL_HIGH_LEVEL;
    }
    // Numbers are not limited to the four named levels, but must not exceed TPL_HIGH_LEVEL. Unlike
    // in Number, a numeric string is refused here, because a string that matches no name goes on
    // to Fail.
    if (V.is_number()) return Number(V, Path, TPL_HIGH_LEVEL);
    Fail(Path, "expected TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY, TPL_HIGH_LEVEL or a number");
  }

  UINT32 BootMode(const Json &V, const std::string &Path) const {
    if (V.is_string()) {
      const std::string S = V.get<std::string>();
      if (S == "BOOT_WITH_FULL_CONFIGURATION") return BOOT_WITH_FULL_CONFIGURATION;
      if (S == "BOOT_ON_S4_RESUME") return BOOT_ON_S4_RESUME;
      if (S == "BOOT_ON_FLASH_UPDATE") return BOOT_ON_FLASH_UPDATE;
    }
    // A string that matched no name is still tried as a number, so "0x20" works and a misspelt
    // mode name is reported as a bad number.
    return static_cast<UINT32>(Number(V, Path, 0xFFFFFFFF));
  }

  // Bytes from exactly one of: "hex", "bytes", "u8", "u16", "u32", "u64", "utf16".
  std::vector<uint8_t> Data(const Json &Obj, const std::string &Path) const {
    static const std::set<std::string> kForms = {"hex", "bytes", "u8", "u16", "u32", "u64", "utf16"};
    std::vector<uint8_t> Out;
    // Counts the forms present. None is accepted and yields an empty buffer; more than one is
    // refused after the loop, once each has been decoded, so a malformed form is reported ahead of
    // the duplicate.
    int Forms = 0;
    for (const auto &Form : kForms) {
      if (!Obj.contains(Form)) continue;
      ++Forms;
      const Json &V = Obj.at(Form);
      const std::string Where = Path + "." + Form;
      if (Form == "hex") {
        if (!V.is_string()) Fail(Where, "expected a string of hex digit pairs");
        std::string Digits;
        for (char C : V.get<std::string>()) {
          // Separators are dropped before pairing, so "de:ad be-ef" gives the four bytes DE AD BE
          // EF, and the even-length test counts digits alone.
          if (C == ' ' || C == '\n' || C == ':' || C == '-') continue;
          if (!std::isxdigit(static_cast<unsigned char>(C))) Fail(Where, std::string("not a hex digit: '") + C + "'");
          Digits += C;
        }
        if (Digits.size() % 2 != 0) Fail(Where, "expected an even number of hex digits");
        for (size_t I = 0; I < Digits.size(); I += 2) Out.push_back(static_cast<uint8_t>(std::stoul(Digits.substr(I, 2), nullptr, 16)));
      } else if (Form == "utf16") {
        if (!V.is_string()) Fail(Where, "expected a string");
        // Each byte of the string becomes one little-endian 16-bit unit, followed by a zero unit:
        // "AB" gives 41 00 42 00 00 00.
        for (unsigned char C : V.get<std::string>()) {
          Out.push_back(C);
          Out.push_back(0);
        }
        Out.push_back(0);
        Out.push_back(0);
      } else {
        const unsigned Width = Form == "bytes" || Form == "u8" ? 1 : Form == "u16" ? 2 : Form == "u32" ? 4 : 8;
        if (!V.is_array()) Fail(Where, "expected an array of numbers");
        // Width 8 needs its own case because shifting a 64-bit value by 64 is undefined. For u16
        // the formula gives 65536 - 1 = 0xFFFF.
        const uint64_t Max = Width == 8 ? ~0ULL : (1ULL << (8 * Width)) - 1;
        for (size_t I = 0; I < V.size(); ++I) {
          const uint64_t N = Number(V[I], Where + "[" + std::to_string(I) + "]", Max);
          // Stores the low byte first: a u16 of "0x1234" becomes 34 12.
          for (unsigned B = 0; B < Width; ++B) Out.push_back(static_cast<uint8_t>(N >> (8 * B)));
        }
      }
    }
    if (Forms > 1) Fail(Path, "give the data in one form only (hex, bytes, u8, u16, u32, u64 or utf16)");
    return Out;
  }

  // Only the name is required. The GUID falls back to the global variable GUID, the attributes to
  // 7, and missing data to an empty value. The whole object goes to Data because the data forms
  // sit beside the name. The result pairs the name and GUID, which identify the variable, with its
  // contents.
  std::pair<VariableKey, Variable> Var(const Json &V, const std::string &Path) const {
    OnlyKeys(V, Path, {"name", "guid", "attributes", "read_only", "hex", "bytes", "u8", "u16", "u32", "u64", "utf16", "comment"});
    if (!V.contains("name") || !V.at("name").is_string()) Fail(Path + ".name", "expected the variable's name");
    const EFI_GUID G = V.contains("guid") ? Guid(V.at("guid"), Path + ".guid") : gEfiGlobalVariableGuid;
    Variable Out;
    Out.Attributes = V.contains("attributes") ? static_cast<UINT32>(Number(V.at("attributes"), Path + ".attributes", 0x7F)) : 7;
    Out.ReadOnly = V.value("read_only", false);
    Out.Data = Data(V, Path);
    return {{StringToUtf16(V.at("name").get<std::string>()), G}, Out};
  }

  // The first kind key found in the order of this chain decides the step, and OnlyKeys for that
  // kind then refuses the others. A step with both "hook" and "signal" is thus taken as a hook and
  // fails on "signal" as an unknown field.
  ScenarioStep Step(const Json &S, const std::string &Path) const {
    ScenarioStep Step;
    if (!S.is_object()) Fail(Path, "expected a step object");
    if (S.contains("hook")) {
      OnlyKeys(S, Path, {"hook", "phase", "tpl", "comment"});
      Step.What = ScenarioStep::Kind::Hook;
      Step.HookId = static_cast<UINT32>(Number(S.at("hook"), Path + ".hook", 0xFFFFFFFF));
      if (!S.contains("phase")) Fail(Path + ".phase", "expected the phase (1 before, 2 after)");
      Step.Phase = static_cast<UINT32>(Number(S.at("phase"), Path + ".phase", 0xFFFFFFFF));
      Step.Tpl = S.contains("tpl") ? Tpl(S.at("tpl"), Path + ".tpl") : TPL_APPLICATION;
    } else if (S.contains("callback")) {
      OnlyKeys(S, Path, {"callback", "args", "comment"});
      Step.What = ScenarioStep::Kind::Callback;
      Step.CallbackId = Number(S.at("callback"), Path + ".callback");
      if (S.contains("args")) {
        // Four is the size of the argument array RunStep passes to the callback registry.
        if (!S.at("args").is_array() || S.at("args").size() > 4) Fail(Path + ".args", "expected up to four numbers");
        for (size_t I = 0; I < S.at("args").size(); ++I) Step.Args.push_back(Number(S.at("args")[I], Path + ".args[" + std::to_string(I) + "]"));
      }
    } else if (S.contains("install")) {
      OnlyKeys(S, Path, {"install", "config", "comment"});
      Step.What = ScenarioStep::Kind::Install;
      Step.Guid = Guid(S.at("install"), Path + ".install");
      // Kept as raw JSON, since its meaning belongs to the protocol factory that receives it when
      // the step runs.
      Step.Config = S.value("config", Json::object());
    } else if (S.contains("signal")) {
      OnlyKeys(S, Path, {"signal", "comment"});
      Step.What = ScenarioStep::Kind::Signal;
      Step.Guid = Guid(S.at("signal"), Path + ".signal");
    } else if (S.contains("group_member")) {
      OnlyKeys(S, Path, {"group_member", "tpl", "label", "comment"});
      Step.What = ScenarioStep::Kind::GroupMember;
      Step.Guid = Guid(S.at("group_member"), Path + ".group_member");
      Step.Tpl = S.contains("tpl") ? Tpl(S.at("tpl"), Path + ".tpl") : TPL_CALLBACK;
      Step.Label = S.value("label", GuidName(Step.Guid) + " member");
    } else if (S.contains("call")) {
      OnlyKeys(S, Path, {"call", "args", "comment"});
      Step.What = ScenarioStep::Kind::Call;
      if (!S.at("call").is_string()) Fail(Path + ".call", "expected the name of a driver function");
      Step.Function = S.at("call").get<std::string>();
      const DriverCall *Call = FindDriverCall(Step.Function);
      if (Call == nullptr) Fail(Path + ".call", "unknown driver function (expected one of: " + DriverCallNames() + ")");
      // Missing args count as an empty list, so a function without parameters can leave them out;
      // for others the count must match exactly.
      const Json Args = S.value("args", Json::array());
      if (!Args.is_array() || Args.size() != Call->Parameters.size()) {
        Fail(Path + ".args", "expected " + std::to_string(Call->Parameters.size()) + " arguments: " + Call->Signature);
      }
      for (size_t I = 0; I < Args.size(); ++I) {
        // Parameters holds the largest value for each argument. Checking here matters because the
        // call later narrows with a cast: 300 for a UINT8 would silently become 44.
        Step.Args.push_back(Number(Args[I], Path + ".args[" + std::to_string(I) + "]", Call->Parameters[I]));
      }
    } else {
      Fail(Path, "expected a step with one of: hook, callback, install, signal, group_member, call");
    }
    return Step;
  }

  ScenarioBoot Boot(const Json &B, const std::string &Path) const {
    std::set<std::string> Keys = {"boot_mode", "hob_list", "hobs", "protocols", "variables", "variable_writes", "steps", "comment"};
    // Registered names have to join the fixed ones, or OnlyKeys would refuse them as unknown.
    for (const auto &[Name, Field] : BootFields()) Keys.insert(Name);
    OnlyKeys(B, Path, Keys);
    ScenarioBoot Boot;
    for (const auto &[Name, Field] : BootFields()) {
      if (!B.contains(Name)) continue;
      // Checking while parsing reports a bad value at load time. The value is stored as JSON, and
      // PrepareBoot hands it to the same field's Apply.
      Field.Check(B.at(Name), Origin_ + ": " + Path + "." + Name);
      Boot.Fields[Name] = B.at(Name);
    }
    if (B.contains("boot_mode")) Boot.BootMode = BootMode(B.at("boot_mode"), Path + ".boot_mode");
    Boot.HobList = B.value("hob_list", true);
    Boot.VariableWritesReady = B.value("variable_writes", true);
    if (B.contains("hobs")) {
      const Json &H = B.at("hobs");
      if (!H.is_array()) Fail(Path + ".hobs", "expected an array of HOBs");
      for (size_t I = 0; I < H.size(); ++I) {
        const std::string Where = Path + ".hobs[" + std::to_string(I) + "]";
        OnlyKeys(H[I], Where, {"guid", "raw", "hex", "bytes", "u8", "u16", "u32", "u64", "comment"});
        ScenarioHob Hob;
        if (H[I].contains("raw")) {
          // Wraps the string as a "hex" form to reuse Data's decoding, so an error in it is
          // reported under "raw.hex".
          Json Raw = {{"hex", H[I].at("raw")}};
          Hob.Bytes = Data(Raw, Where + ".raw");
        } else {
          if (!H[I].contains("guid")) Fail(Where, "expected \"guid\" (a GUID HOB) or \"raw\" (bytes as they are)");
          // Whether Guid is set is what PrepareBoot later uses to tell a GUID HOB from raw bytes.
          Hob.Guid = Guid(H[I].at("guid"), Where + ".guid");
          Hob.Bytes = Data(H[I], Where);
        }
        Boot.Hobs.push_back(std::move(Hob));
      }
    }
    if (B.contains("protocols")) {
      const Json &Ps = B.at("protocols");
      if (!Ps.is_array()) Fail(Path + ".protocols", "expected an array of protocol GUID names");
      for (size_t I = 0; I < Ps.size(); ++I) {
        const std::string Where = Path + ".protocols[" + std::to_string(I) + "]";
        ScenarioProtocol Proto;
        // An entry is either a bare GUID name or text, or an object that can also carry a config
        // for the factory.
        if (Ps[I].is_object()) {
          OnlyKeys(Ps[I], Where, {"guid", "config", "comment"});
          Proto.Guid = Guid(Ps[I].at("guid"), Where + ".guid");
          Proto.Config = Ps[I].value("config", Json::object());
        } else {
          Proto.Guid = Guid(Ps[I], Where);
        }
        Boot.Protocols.push_back(std::move(Proto));
      }
    } else {
      // These defaults apply when the key is absent. An explicit empty array gives a boot with no
      // protocols installed up front.
      Boot.Protocols = {{gBootManagerCallbackProtocolGuid, Json::object()},
                        {gEfiVariableWriteArchProtocolGuid, Json::object()}};
    }
    if (B.contains("variables")) {
      const Json &Vs = B.at("variables");
      if (!Vs.is_array()) Fail(Path + ".variables", "expected an array of variables");
      for (size_t I = 0; I < Vs.size(); ++I) Boot.Variables.push_back(Var(Vs[I], Path + ".variables[" + std::to_string(I) + "]"));
    }
    if (B.contains("steps")) {
      const Json &Ss = B.at("steps");
      if (!Ss.is_array()) Fail(Path + ".steps", "expected an array of steps");
      for (size_t I = 0; I < Ss.size(); ++I) Boot.Steps.push_back(Step(Ss[I], Path + ".steps[" + std::to_string(I) + "]"));
    }
    return Boot;
  }

 private:
  std::string Origin_;
};

// Built on first use for the same reason as BootFields. Keys are GUIDs in text form, so
// registration and lookup must both go through GuidToString.
std::map<std::string, ProtocolFactory> &Factories() {
  static std::map<std::string, ProtocolFactory> F;
  return F;
}

// A group member that only records that it ran, and at which TPL.
VOID EFIAPI GroupMemberNotify(EFI_EVENT, VOID *Context) {
  // Context points at the characters of a string owned by MemberLabels, which must therefore
  // outlive the event.
  Platform &P = Platform::Current();
  const std::string Label = static_cast<const char *>(Context);
  P.Record("group", "group member \"" + Label + "\" ran at " + TplName(P.Events().CurrentTpl()),
           {{"op", "member_ran"}, {"label", Label}, {"tpl", P.Events().CurrentTpl()}});
}

// Does nothing, but an EVT_NOTIFY_SIGNAL event must have a notify function to be created.
VOID EFIAPI PlatformSignalNotify(EFI_EVENT, VOID *) {}

// Events hold raw pointers into these strings, so entries are never removed. Each string sits
// behind its own unique_ptr because a growing vector moves its elements, and a short string keeps
// its characters inside the object that would move.
std::vector<std::unique_ptr<std::string>> &MemberLabels() {
  static std::vector<std::unique_ptr<std::string>> Labels;
  return Labels;
}

}  // namespace

void RegisterProtocolFactory(const EFI_GUID &Guid, ProtocolFactory Factory) {
  Factories()[GuidToString(Guid)] = std::move(Factory);
}

// Must run before ParseScenario sees the field, since unregistered names are refused. Registering
// a name again replaces the earlier handlers.
void RegisterBootField(const std::string &Name, BootField Field) { BootFields()[Name] = std::move(Field); }

Scenario ParseScenario(const nlohmann::json &Doc, const std::string &Origin) {
  Reader R(Origin);
  if (!Doc.is_object()) R.Fail("(top)", "expected a JSON object");
  std::set<std::string> BootKeys = {"boot_mode", "hob_list", "hobs", "protocols", "variable_writes", "steps"};
  for (const auto &[Name, Field] : BootFields()) BootKeys.insert(Name);
  std::set<std::string> Allowed = {"name", "description", "variables", "boots", "comment", "build_id"};
  // Without "boots" the top level itself describes one boot, so the boot fields are accepted
  // there. "variables" is not among BootKeys because at the top level it fills InitialVariables in
  // either layout.
  if (!Doc.contains("boots")) Allowed.insert(BootKeys.begin(), BootKeys.end());
  R.OnlyKeys(Doc, "(top)", Allowed);
  Scenario S;
  S.Source = Doc;
  S.Name = Doc.value("name", "");
  S.Description = Doc.value("description", "");
  if (Doc.contains("variables")) {
    const Json &Vs = Doc.at("variables");
    if (!Vs.is_array()) R.Fail("variables", "expected an array of variables");
    for (size_t I = 0; I < Vs.size(); ++I) {
      auto [Key, V] = R.Var(Vs[I], "variables[" + std::to_string(I) + "]");
      S.InitialVariables.Put(Key.first, Key.second, V.Attributes, V.Data, V.ReadOnly);
    }
  }
  if (Doc.contains("boots")) {
    const Json &Bs = Doc.at("boots");
    // Refusing an empty array means a parsed scenario has at least one boot in both layouts.
    if (!Bs.is_array() || Bs.empty()) R.Fail("boots", "expected a non-empty array of boots");
    for (size_t I = 0; I < Bs.size(); ++I) S.Boots.push_back(R.Boot(Bs[I], "boots[" + std::to_string(I) + "]"));
  } else {
    // Copies just the boot fields. Boot would refuse "name" or "description", and would take
    // "variables" a second time as the boot's own.
    Json Single = Json::object();
    for (const auto &K : BootKeys) {
      if (Doc.contains(K)) Single[K] = Doc.at(K);
    }
    S.Boots.push_back(R.Boot(Single, "(top)"));
  }
  return S;
}

Scenario LoadScenarioFile(const std::string &Path) {
  std::ifstream In(Path);
  if (!In) throw ScenarioError(Path + ": cannot open the file");
  nlohmann::json Doc;
  try {
    Doc = nlohmann::json::parse(In);
  } catch (const nlohmann::json::parse_error &E) {
    throw ScenarioError(Path + ": not valid JSON: " + E.what());
  }
  return ParseScenario(Doc, Path);
}

// The order matters: HOBs are added before the list is published, and registered fields are
// applied after that choice, because a field may look at whether the list is published and publish
// it again. Protocols come last, so their factories meet the finished state.
void PrepareBoot(Platform &P, const ScenarioBoot &Boot) {
  P.Hobs().SetBootMode(Boot.BootMode);
  for (const ScenarioHob &Hob : Boot.Hobs) {
    if (Hob.Guid) {
      P.Hobs().AddGuidHob(*Hob.Guid, Hob.Bytes);
    } else {
      P.Hobs().AddRaw(Hob.Bytes);
    }
  }
  if (Boot.HobList) {
    P.PublishHobList();
  } else {
    P.RemoveConfigurationTable(gEfiHobListGuid);
  }
  for (const auto &[Key, V] : Boot.Variables) P.Variables().Put(Key.first, Key.second, V.Attributes, V.Data, V.ReadOnly);
  P.Variables().WritesReady = Boot.VariableWritesReady;
  // The lookup throws if the name is not registered; Boot stores only names it took from this
  // registry.
  for (const auto &[Name, Value] : Boot.Fields) BootFields().at(Name).Apply(P, Value);
  for (const ScenarioProtocol &Proto : Boot.Protocols) {
    ScenarioStep Install;
    Install.What = ScenarioStep::Kind::Install;
    Install.Guid = Proto.Guid;
    Install.Config = Proto.Config;
    // Going through RunStep gives starting protocols the same choice of registry, factory or
    // marker as an "install" step.
    RunStep(P, Install);
  }
}

void RunStep(Platform &P, const ScenarioStep &Step) {
  switch (Step.What) {
    case ScenarioStep::Kind::Hook:
      P.CallHook(Step.HookId, Step.Phase, Step.Tpl);
      return;
    case ScenarioStep::Kind::Callback: {
      // Zero-initialized, so arguments the step leaves out arrive as null: args [5] passes 5 and
      // three nulls.
      std::array<VOID *, 4> Args{};
      for (size_t I = 0; I < Step.Args.size() && I < 4; ++I) Args[I] = reinterpret_cast<VOID *>(Step.Args[I]);
      // A callback may return EFI_NOT_FOUND itself, so the count is needed to tell that from an Id
      // with nothing registered.
      if (P.Registry().Run(Step.CallbackId, Args) == EFI_NOT_FOUND && P.Registry().CountFor(Step.CallbackId) == 0) {
        P.Record("callback", "no callback registered for Id " + std::to_string(Step.CallbackId),
                 {{"op", "none"}, {"id", Step.CallbackId}});
      }
      return;
    }
    case ScenarioStep::Kind::Install: {
      // Handled before the factory lookup, so a factory registered for this GUID is not reached
      // and the step's config is not used.
      if (Step.Guid == gBootManagerCallbackProtocolGuid) {
        P.InstallCallbackRegistry();
        return;
      }
      auto It = Factories().find(GuidToString(Step.Guid));
      if (It != Factories().end()) {
        It->second(P, Step.Config);
      } else {
        P.InstallMarkerProtocol(Step.Guid);
      }
      return;
    }
    case ScenarioStep::Kind::Signal: {
      EFI_EVENT Event = nullptr;
      P.Record("group", "platform signals " + GuidName(Step.Guid), {{"op", "platform_signal"}, {"group", GuidName(Step.Guid)}});
      // Signalling one event of a group signals the whole group, so a temporary member is enough
      // to reach the others. It is closed afterwards so that it does not stay in the group for
      // later signals.
      P.Events().Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PlatformSignalNotify, nullptr, &Step.Guid, &Event);
      P.Events().Signal(Event);
      P.Events().Close(Event);
      return;
    }
    case ScenarioStep::Kind::Call:
      RunDriverCall(P, Step.Function, Step.Args);
      return;
    case ScenarioStep::Kind::GroupMember: {
      // Stored first because the event receives a pointer to the stored copy, not to Step.Label,
      // which may go away before the event fires.
      MemberLabels().push_back(std::make_unique<std::string>(Step.Label));
      EFI_EVENT Event = nullptr;
      P.Events().Create(EVT_NOTIFY_SIGNAL, Step.Tpl, GroupMemberNotify, const_cast<char *>(MemberLabels().back()->c_str()),
                        &Step.Guid, &Event);
      P.Events().Find(Event)->Label = Step.Label;
      P.Record("group", "member \"" + Step.Label + "\" joins " + GuidName(Step.Guid) + " at " + TplName(Step.Tpl),
               {{"op", "member_added"}, {"label", Step.Label}, {"group", GuidName(Step.Guid)}, {"tpl", Step.Tpl}});
      return;
    }
  }
}

}  // namespace sim
