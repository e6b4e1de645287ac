/*
 * Turns a scenario's JSON into checked boots and steps, and carries them out on a simulated
 * Platform. ParseScenario cuts the document into one JSON object per boot and has Reader check and
 * convert each, so a bad field is reported before a boot starts. PrepareBoot then sets up one
 * boot's HOBs, variables, fields and protocols, and RunStep carries out single steps. Protocol
 * factories, boot fields, watchers and cross-field checks live in process-wide registries that
 * other code fills. Boot fields must be registered before parsing, since an unregistered name is
 * refused as an unknown key.
 */
#include "sim/scenario/scenario.h"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include <array>

#include "boot_manager_callback.h"
#include "core/platform_variables.h"
#include "platform_guids.h"
#include "platform_hook.h"
#include "sim/firmware/device_path_text_host.h"
#include "sim/scenario/driver_calls.h"
#include "sim/trace/guid_names.h"
#include "sim/scenario/load_option.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/record_layouts.h"
#include "sim/scenario/scenario_files.h"
#include "sim/scenario/scenario_fields.h"
#include "sim/scenario/scenario_values.h"
#include "sim/siblings/callback_registry.h"
#include "uefi/hob.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// What is registered for one protocol GUID: Make installs it during a boot, while Check judges its
// config during parsing. Check may be empty, in which case the config goes unchecked until Make
// reads it.
struct FactoryEntry {
  ProtocolFactory Make;
  ProtocolConfigCheck Check;
};
std::map<std::string, FactoryEntry> &Factories() {
  static std::map<std::string, FactoryEntry> F;
  return F;
}
std::map<std::string, BootField> &BootFields() {
  static std::map<std::string, BootField> F;
  return F;
}

// A multimap, because several watchers may wait for one field name; those of the same name run in
// the order they were registered.
std::multimap<std::string, std::function<void(Platform &)>> &BootFieldWatchers() {
  static std::multimap<std::string, std::function<void(Platform &)>> W;
  return W;
}

// These checks see all of a boot's registered fields together, for rules that tie one field to
// another. BootField's own Check sees a single value.
std::vector<BootFieldsCheck> &BootFieldsChecks() {
  static std::vector<BootFieldsCheck> C;
  return C;
}

// The PHIT HOB the HOB list starts with (sim/firmware/hob_builder.h), and the most data a GUID
// HOB's 16-bit length leaves room for.
constexpr size_t kPhitHobSize = 56;
// 0xFFF8 is the largest multiple of 8 that 16 bits hold, and HOB lengths are rounded up to 8. With
// the data at byte 24, 65504 bytes fit exactly; one more would round to 65536, whose low 16 bits
// are 0.
constexpr size_t kMaxGuidHobData = 0xFFF8 - GUID_HOB_DATA_OFFSET;

// The hook points a boot manager calls.
constexpr UINT32 kFirstHookId = 0x10011;
// Both ends are inclusive. Step spells the two numbers out in its error text, which has to follow
// a change made here.
constexpr UINT32 kLastHookId = 0x10038;

// Errors carry "file: path.to.field: what was expected".
class Reader {
 public:
  explicit Reader(std::string Origin) : Origin_(std::move(Origin)) {}

  // Being noreturn, it can end a method that returns a value, and code after a failed test may
  // rely on the test having passed.
  [[noreturn]] void Fail(const std::string &Path, const std::string &What) const {
    throw ScenarioError(Origin_ + ": " + Path + ": " + What);
  }

  // Runs a check owned by a model, naming the file in its error.
  template <typename CheckFn, typename ValueT>
  void Checked(const CheckFn &Check, const ValueT &Value, const std::string &Path) const {
    if (!Check) return;
    // The two kinds of error differ in what they already carry. A ScenarioError gets only the file
    // put in front, while a ScenarioFieldError has a path relative to the checked value, which is
    // joined to Path here.
    try {
      Check(Value, Path);
    } catch (const ScenarioError &E) {
      throw ScenarioError(Origin_ + ": " + E.what());
    } catch (const ScenarioFieldError &E) {
      // With Path "boots[0].x", the field "[2]" gives "boots[0].x[2]" and the field "a" gives
      // "boots[0].x.a". An empty field means the value itself.
      Fail(E.Field.empty() ? Path : Path + (E.Field.front() == '[' ? "" : ".") + E.Field, E.What);
    }
  }

  // A GUID with no factory accepts any config, which RunStep then ignores when it installs a
  // marker protocol.
  void CheckProtocolConfig(const EFI_GUID &G, const Json &Config, const std::string &Path) const {
    auto It = Factories().find(GuidToString(G));
    if (It != Factories().end()) Checked(It->second.Check, Config, Path);
  }

  // The shared readers of scenario values, with the file named in their errors.
  template <typename ReadFn>
  auto InFile(ReadFn Read) const {
    // Read should call only the shared readers. Reader's own methods already put the file in
    // front, so wrapping one of them here would name it twice.
    try {
      return Read();
    } catch (const ScenarioError &E) {
      throw ScenarioError(Origin_ + ": " + E.what());
    }
  }
  void OnlyKeys(const Json &Obj, const std::string &Path, const std::set<std::string> &Allowed) const {
    InFile([&] { ScenarioOnlyKeys(Obj, Path, Allowed); });
  }
  uint64_t Number(const Json &V, const std::string &Path, uint64_t Max = ~0ULL) const {
    return InFile([&] { return ScenarioNumber(V, Path, Max); });
  }
  EFI_GUID Guid(const Json &V, const std::string &Path) const {
    return InFile([&] { return ScenarioGuid(V, Path); });
  }
  // Bytes from exactly one of: "hex", "bytes", "u8", "u16", "u32", "u64", "utf16".
  std::vector<uint8_t> Data(const Json &Obj, const std::string &Path) const {
    return InFile([&] { return ScenarioData(Obj, Path); });
  }

  bool Bool(const Json &V, const std::string &Path) const {
    return InFile([&] { return ScenarioBool(V, Path); });
  }
  std::string String(const Json &V, const std::string &Path) const {
    return InFile([&] { return ScenarioString(V, Path); });
  }

  // Names must match exactly, and a string holding a number is refused here, unlike in BootMode.
  EFI_TPL Tpl(const Json &V, const std::string &Path) const {
    if (V.is_string()) {
      const std::string S = V.get<std::string>();
      if (S == "TPL_APPLICATION") return TPL_APPLICATION;
      if (S == "TPL_CALLBACK") return TPL_CALLBACK;
      if (S == "TPL_NOTIFY") return TPL_NOTIFY;
      if (S == "TPL_HIGH_LEVEL") return TPL_HIGH_LEVEL;
    }
    if (V.is_number()) return Number(V, Path, TPL_HIGH_LEVEL);
    Fail(Path, "expected TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY, TPL_HIGH_LEVEL or a number");
  }

  UINT32 BootMode(const Json &V, const std::string &Path) const {
    if (V.is_string()) {
      const std::string S = V.get<std::string>();
      if (S == "BOOT_WITH_FULL_CONFIGURATION") return BOOT_WITH_FULL_CONFIGURATION;
      if (S == "BOOT_ON_S4_RESUME") return BOOT_ON_S4_RESUME;
      if (S == "BOOT_ON_FLASH_UPDATE") return BOOT_ON_FLASH_UPDATE;
      // A string that starts with a digit is left for Number to read or refuse. Any other unknown
      // string fails here, so that the error can list the accepted names.
      if (S.empty() || !std::isdigit(static_cast<unsigned char>(S[0]))) {
        Fail(Path, "expected BOOT_WITH_FULL_CONFIGURATION, BOOT_ON_S4_RESUME, BOOT_ON_FLASH_UPDATE or a number, got \"" + S + "\"");
      }
    }
    if (!V.is_string() && !V.is_number()) {
      Fail(Path, "expected BOOT_WITH_FULL_CONFIGURATION, BOOT_ON_S4_RESUME, BOOT_ON_FLASH_UPDATE or a number");
    }
    return static_cast<UINT32>(Number(V, Path, 0xFFFFFFFF));
  }

  // Builds the data in layers: first a plain data form or a load_option, then the named fields
  // written over that. With "fields" alone, the record starts as zeros of the layout's size.
  std::pair<VariableKey, Variable> Var(const Json &V, const std::string &Path) const {
    OnlyKeys(V, Path, {"name", "guid", "attributes", "read_only", "hex", "bytes", "u8", "u16", "u32", "u64", "utf16",
                       "load_option", "fields", "comment"});
    if (!V.contains("name") || !V.at("name").is_string() || V.at("name").get<std::string>().empty()) {
      Fail(Path + ".name", "expected the variable's name (a non-empty string)");
    }
    // A name is NUL-terminated in every variable service: one with a NUL inside no store holds.
    if (V.at("name").get<std::string>().find('\0') != std::string::npos) {
      Fail(Path + ".name", "a variable's name cannot hold a NUL character");
    }
    // The GUID is settled before the data because the layout lookup for "fields" needs both name
    // and GUID.
    const EFI_GUID G = V.contains("guid") ? Guid(V.at("guid"), Path + ".guid") : gEfiGlobalVariableGuid;
    Variable Out;
    Out.Attributes = V.contains("attributes") ? static_cast<UINT32>(Number(V.at("attributes"), Path + ".attributes", 0x7F)) : 7;
    Out.ReadOnly = V.contains("read_only") && Bool(V.at("read_only"), Path + ".read_only");
    Out.Data = Data(V, Path);
    if (V.contains("load_option")) {
      // The test looks at the bytes, so a data form that yields none does not clash with a
      // load_option.
      if (!Out.Data.empty()) Fail(Path, "give the data either as a load_option or in a data form, not both");
      Out.Data = LoadOption(V.at("load_option"), Path + ".load_option");
    }
    const std::u16string Name = StringToUtf16(V.at("name").get<std::string>());
    if (V.contains("fields")) Out.Data = Fields(FindVariableLayout(Name, G), V.at("fields"), std::move(Out.Data), Path + ".fields");
    // Tested last, so the limit holds for the final data whichever way it was built. The message
    // shifts by 20 to show the limit in MiB.
    if (Out.Data.size() > kScenarioMaxVariableBytes) {
      Fail(Path, "a variable's data of at most " + std::to_string(kScenarioMaxVariableBytes >> 20) + " MiB, got " +
                     std::to_string(Out.Data.size()) + " bytes");
    }
    return {{Name, G}, Out};
  }

  // The HOBs a boot gives, after the PHIT HOB, walked as the driver walks the list: the list has
  // no length of its own, so a HOB whose length runs past the HOBs given (into the capsule
  // HOBs or past the end-of-list HOB behind them) makes every walk read what is no HOB, and no
  // earlier boot phase hands over such a list. A walk may end early, at an end-of-list HOB or a
  // length shorter than a HOB's header, as the docs allow for malformed lists.
  void CheckHobWalk(const std::vector<ScenarioHob> &Hobs, const std::string &Path) const {
    std::vector<uint8_t> List;
    std::vector<size_t> Starts;  // of each scenario HOB in List
    for (const ScenarioHob &Hob : Hobs) {
      Starts.push_back(List.size());
      if (!Hob.Guid) {
        List.insert(List.end(), Hob.Bytes.begin(), Hob.Bytes.end());
        continue;
      }
      // The GUID HOB's header and data, rounded up to a multiple of 8: 5 bytes of data give (24 +
      // 5 + 7) & ~7 = 32.
      const size_t Length = (GUID_HOB_DATA_OFFSET + Hob.Bytes.size() + 7) & ~size_t{7};
      // Type and length are 16-bit values stored low byte first, the order in which the walk below
      // reads them back.
      const uint8_t Header[4] = {EFI_HOB_TYPE_GUID_EXTENSION, 0, static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8)};
      List.insert(List.end(), Header, Header + 4);
      List.resize(Starts.back() + Length, 0);
    }
    // Finds the scenario entry that holds a list position, for the error's path. With HOBs
    // starting at 0, 32 and 56, position 40 belongs to entry 1. The walk can stop inside an entry,
    // since a raw HOB's length need not match its bytes.
    const auto Owner = [&](size_t At) {
      size_t I = 0;
      while (I + 1 < Starts.size() && Starts[I + 1] <= At) ++I;
      return Path + "[" + std::to_string(I) + "]";
    };
    // At moves only by the length read, which is at least a HOB header by then, so the loop ends.
    // It also never passes the end of List, which keeps List.size() - At from wrapping. An empty
    // list passes without a step.
    for (size_t At = 0; At < List.size();) {
      const size_t Offset = kPhitHobSize + At;  // in the list the driver walks
      // Type and length must both be present before they are read; a remainder of 1 to 3 bytes is
      // refused.
      if (List.size() - At < 4) {
        Fail(Owner(At), "the HOB at offset " + std::to_string(Offset) + " of the HOB list has " + std::to_string(List.size() - At) +
                            " of the 4 bytes of its type and length: no earlier boot phase hands over such a list");
      }
      const unsigned Type = List[At] | (List[At + 1] << 8);
      const size_t Length = List[At + 2] | (List[At + 3] << 8);
      if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < HOB_HEADER_SIZE) return;
      // A length that ends exactly at the end of List is accepted, as the walk then stops there.
      if (Length > List.size() - At) {
        Fail(Owner(At), "the HOB at offset " + std::to_string(Offset) + " of the HOB list is " + std::to_string(Length) +
                            " bytes long and runs past the HOBs given (they end at offset " + std::to_string(kPhitHobSize + List.size()) +
                            "): no earlier boot phase hands over such a list");
      }
      At += Length;
    }
  }

  // The variables of one list, each given once: a store holds one variable of a name and GUID,
  // so a list that gives one twice says two things and would mean one.
  template <typename TakeFn>
  void Variables(const Json &Vs, const std::string &Path, TakeFn Take) const {
    // Keys are compared after defaults are filled in, so a variable without "guid" clashes with
    // one of the same name that gives the global variable GUID. The callers have already made sure
    // that Vs is an array.
    std::map<VariableKey, size_t, VariableKeyLess> Seen;
    for (size_t I = 0; I < Vs.size(); ++I) {
      const std::string Where = Path + "[" + std::to_string(I) + "]";
      auto V = Var(Vs[I], Where);
      // emplace keeps the first entry when the key is present, so It->second is the index of the
      // earlier variable for the message. The key is copied before Take receives V.
      const auto [It, New] = Seen.emplace(V.first, I);
      if (!New) Fail(Where + ".name", "the variable is given twice, here and in " + Path + "[" + std::to_string(It->second) + "]");
      Take(std::move(V));
    }
  }

  // A record's bytes from its fields by name, over the bytes given (or zeros of its size).
  std::vector<uint8_t> Fields(const RecordLayout *Layout, const Json &F, std::vector<uint8_t> Base, const std::string &Path) const {
    // Needed before the layout is dereferenced: the lookups give null for a name or GUID nobody
    // registered.
    if (Layout == nullptr) Fail(Path, "no record layout is known for this variable or HOB; give its bytes instead");
    try {
      return BuildRecord(*Layout, F, std::move(Base));
    } catch (const RecordFieldError &E) {
      Fail(E.Field.empty() ? Path : Path + "." + E.Field, E.What);
    }
  }

  // ---- load options ------------------------------------------------------------------------
  // Device path text ("PciRoot(0x0)/Pci(0x1F,0x0)") or {"hex": ...} bytes, end node included.
  std::vector<uint8_t> DevicePath(const Json &V, const std::string &Path) const {
    if (V.is_string()) {
      auto Bytes = DevicePathFromText(V.get<std::string>());
      // Text that yields nothing beyond an end node is refused, because an option needs at least
      // one real node.
      if (!Bytes || Bytes->size() <= END_DEVICE_PATH_LENGTH) {
        Fail(Path, "expected a device path text of at least one node, got \"" + V.get<std::string>() + "\"");
      }
      return *Bytes;
    }
    if (!V.is_object()) Fail(Path, "expected device path text or {\"hex\": ...}");
    OnlyKeys(V, Path, {"hex", "comment"});
    // Bytes given as hex are taken as they stand, so the scenario has to include the end node
    // itself. The text form gets its end node from the conversion.
    std::vector<uint8_t> Bytes = Data(V, Path);
    if (Bytes.empty()) Fail(Path, "expected the device path's bytes in \"hex\"");
    return Bytes;
  }

  std::vector<uint8_t> LoadOption(const Json &V, const std::string &Path) const {
    OnlyKeys(V, Path, {"attributes", "description", "file_path", "optional_data", "comment"});
    if (!V.contains("file_path")) Fail(Path + ".file_path", "expected the option's file path");
    const UINT32 Attributes = V.contains("attributes") ? static_cast<UINT32>(Number(V.at("attributes"), Path + ".attributes", 0xFFFFFFFF)) : 1;
    // This has to come before the value() call below, which throws the JSON library's own type
    // error, with no file or path, if the description is not a string. A missing description
    // becomes an empty one.
    if (V.contains("description") && !V.at("description").is_string()) Fail(Path + ".description", "expected a string");
    std::vector<uint8_t> Optional;
    if (V.contains("optional_data")) {
      OnlyKeys(V.at("optional_data"), Path + ".optional_data", {"hex", "bytes", "u8", "u16", "u32", "u64", "utf16", "comment"});
      Optional = Data(V.at("optional_data"), Path + ".optional_data");
    }
    return BuildLoadOption(Attributes, StringToUtf16(V.value("description", "")), DevicePath(V.at("file_path"), Path + ".file_path"),
                           Optional);
  }

  // The first matching key decides the kind of step. OnlyKeys then refuses the keys of other
  // kinds, so a step with both "hook" and "callback" is an error and not a silent choice.
  ScenarioStep Step(const Json &S, const std::string &Path) const {
    ScenarioStep Step;
    if (!S.is_object()) Fail(Path, "expected a step object");
    if (S.contains("hook")) {
      OnlyKeys(S, Path, {"hook", "phase", "tpl", "foreign", "comment"});
      Step.What = ScenarioStep::Kind::Hook;
      Step.HookId = static_cast<UINT32>(Number(S.at("hook"), Path + ".hook", 0xFFFFFFFF));
      if (!S.contains("phase")) Fail(Path + ".phase", "expected the phase (1 before, 2 after)");
      Step.Phase = static_cast<UINT32>(Number(S.at("phase"), Path + ".phase", 0xFFFFFFFF));
      // A boot manager calls the hook points it has, in their two phases; a call outside them
      // is made only on purpose, to see what the dispatch does with it.
      const bool Foreign = S.contains("foreign") && Bool(S.at("foreign"), Path + ".foreign");
      // The ids are checked at parse time: 0x10039 fails here, but passes with "foreign": true,
      // which lifts the phase check below as well.
      if (!Foreign && (Step.HookId < kFirstHookId || Step.HookId > kLastHookId)) {
        Fail(Path + ".hook", "expected a hook id from 0x10011 to 0x10038 (\"foreign\": true calls one outside them on purpose)");
      }
      if (!Foreign && Step.Phase != 1 && Step.Phase != 2) {
        Fail(Path + ".phase", "expected 1 (before) or 2 (after) (\"foreign\": true calls another phase on purpose)");
      }
      // The default TPL depends on the kind of step: a hook runs at TPL_APPLICATION, a group
      // member at TPL_CALLBACK.
      Step.Tpl = S.contains("tpl") ? Tpl(S.at("tpl"), Path + ".tpl") : TPL_APPLICATION;
    } else if (S.contains("callback")) {
      OnlyKeys(S, Path, {"callback", "args", "comment"});
      Step.What = ScenarioStep::Kind::Callback;
      Step.CallbackId = Number(S.at("callback"), Path + ".callback");
      if (S.contains("args")) {
        // Four is also the size of the argument array that RunStep fills; arguments that are left
        // out stay null there.
        if (!S.at("args").is_array() || S.at("args").size() > 4) Fail(Path + ".args", "expected up to four numbers");
        for (size_t I = 0; I < S.at("args").size(); ++I) Step.Args.push_back(Number(S.at("args")[I], Path + ".args[" + std::to_string(I) + "]"));
      }
    } else if (S.contains("install")) {
      OnlyKeys(S, Path, {"install", "config", "comment"});
      Step.What = ScenarioStep::Kind::Install;
      Step.Guid = Guid(S.at("install"), Path + ".install");
      // A missing config becomes an empty object and is still checked, so a protocol's check can
      // insist on fields that the step left out.
      Step.Config = S.value("config", Json::object());
      CheckProtocolConfig(Step.Guid, Step.Config, Path + ".config");
    } else if (S.contains("uninstall")) {
      OnlyKeys(S, Path, {"uninstall", "comment"});
      Step.What = ScenarioStep::Kind::Uninstall;
      Step.Guid = Guid(S.at("uninstall"), Path + ".uninstall");
    } else if (S.contains("signal")) {
      OnlyKeys(S, Path, {"signal", "comment"});
      Step.What = ScenarioStep::Kind::Signal;
      Step.Guid = Guid(S.at("signal"), Path + ".signal");
    } else if (S.contains("group_member")) {
      OnlyKeys(S, Path, {"group_member", "tpl", "label", "comment"});
      Step.What = ScenarioStep::Kind::GroupMember;
      Step.Guid = Guid(S.at("group_member"), Path + ".group_member");
      Step.Tpl = S.contains("tpl") ? Tpl(S.at("tpl"), Path + ".tpl") : TPL_CALLBACK;
      Step.Label = S.contains("label") ? String(S.at("label"), Path + ".label") : GuidName(Step.Guid) + " member";
    } else if (S.contains("call")) {
      OnlyKeys(S, Path, {"call", "args", "comment"});
      Step.What = ScenarioStep::Kind::Call;
      if (!S.at("call").is_string()) Fail(Path + ".call", "expected the name of a driver function");
      Step.Function = S.at("call").get<std::string>();
      const DriverCall *Call = FindDriverCall(Step.Function);
      if (Call == nullptr) Fail(Path + ".call", "unknown driver function (expected one of: " + DriverCallNames() + ")");
      const Json Args = S.value("args", Json::array());
      // The count must match exactly, as driver functions have no default arguments here.
      // Parameters also holds the largest value allowed for each argument, which Number enforces
      // below.
      if (!Args.is_array() || Args.size() != Call->Parameters.size()) {
        Fail(Path + ".args", "expected " + std::to_string(Call->Parameters.size()) + " arguments: " + Call->Signature);
      }
      for (size_t I = 0; I < Args.size(); ++I) {
        Step.Args.push_back(Number(Args[I], Path + ".args[" + std::to_string(I) + "]", Call->Parameters[I]));
      }
    } else {
      Fail(Path, "expected a step with one of: hook, callback, install, uninstall, signal, group_member, call");
    }
    return Step;
  }

  // Reads one boot, filling in defaults for what it leaves out. The built-in keys are listed here
  // and again in BootKeys; a new one has to go into both, or a scenario without "boots" cannot use
  // it.
  ScenarioBoot Boot(const Json &B, const std::string &Path) const {
    std::set<std::string> Keys = {"boot_mode", "hob_list", "hobs", "protocols", "variables", "variable_writes", "steps", "comment"};
    for (const auto &[Name, Field] : BootFields()) Keys.insert(Name);
    OnlyKeys(B, Path, Keys);
    ScenarioBoot Boot;
    for (const auto &[Name, Field] : BootFields()) {
      if (!B.contains(Name)) continue;
      Checked(Field.Check, B.at(Name), Path + "." + Name);
      Boot.Fields[Name] = B.at(Name);
    }
    // Runs after the loop so that each check sees the complete set of fields. The checks run even
    // when the boot gives no such field, so they can also ask for one.
    for (const BootFieldsCheck &Check : BootFieldsChecks()) Checked(Check, Boot.Fields, Path);
    if (B.contains("boot_mode")) Boot.BootMode = BootMode(B.at("boot_mode"), Path + ".boot_mode");
    // Absent means true here and for "variable_writes": only an explicit false takes the HOB list
    // away or holds variable writes back.
    Boot.HobList = !B.contains("hob_list") || Bool(B.at("hob_list"), Path + ".hob_list");
    Boot.VariableWritesReady = !B.contains("variable_writes") || Bool(B.at("variable_writes"), Path + ".variable_writes");
    if (B.contains("hobs")) {
      const Json &H = B.at("hobs");
      if (!H.is_array()) Fail(Path + ".hobs", "expected an array of HOBs");
      for (size_t I = 0; I < H.size(); ++I) {
        const std::string Where = Path + ".hobs[" + std::to_string(I) + "]";
        OnlyKeys(H[I], Where, {"guid", "raw", "hex", "bytes", "u8", "u16", "u32", "u64", "fields", "comment"});
        ScenarioHob Hob;
        if (H[I].contains("raw")) {
          if (H[I].contains("fields")) Fail(Where + ".fields", "a raw HOB takes its bytes as they are; name a \"guid\" to give fields");
          // Wrapped as a "hex" form so that raw bytes go through the same reader as other data.
          Json Raw = {{"hex", H[I].at("raw")}};
          Hob.Bytes = Data(Raw, Where + ".raw");
        } else {
          if (!H[I].contains("guid")) Fail(Where, "expected \"guid\" (a GUID HOB) or \"raw\" (bytes as they are)");
          Hob.Guid = Guid(H[I].at("guid"), Where + ".guid");
          Hob.Bytes = Data(H[I], Where);
          if (H[I].contains("fields")) Hob.Bytes = Fields(FindHobLayout(*Hob.Guid), H[I].at("fields"), std::move(Hob.Bytes), Where + ".fields");
        }
        // A raw HOB has no Guid and is exempt, because it brings its own header and length.
        if (Hob.Guid && Hob.Bytes.size() > kMaxGuidHobData) {
          Fail(Where, "a GUID HOB's data of at most " + std::to_string(kMaxGuidHobData) + " bytes (a HOB's length is 16 bits), got " +
                          std::to_string(Hob.Bytes.size()));
        }
        Boot.Hobs.push_back(std::move(Hob));
      }
      // Has to wait until all HOBs are read, since a raw HOB's length can reach into the entries
      // after it.
      CheckHobWalk(Boot.Hobs, Path + ".hobs");
    }
    if (B.contains("protocols")) {
      const Json &Ps = B.at("protocols");
      if (!Ps.is_array()) Fail(Path + ".protocols", "expected an array of protocol GUID names");
      for (size_t I = 0; I < Ps.size(); ++I) {
        const std::string Where = Path + ".protocols[" + std::to_string(I) + "]";
        ScenarioProtocol Proto;
        if (Ps[I].is_object()) {
          OnlyKeys(Ps[I], Where, {"guid", "config", "comment"});
          if (!Ps[I].contains("guid")) Fail(Where + ".guid", "expected the protocol's GUID name");
          Proto.Guid = Guid(Ps[I].at("guid"), Where + ".guid");
          Proto.Config = Ps[I].value("config", Json::object());
          CheckProtocolConfig(Proto.Guid, Proto.Config, Where + ".config");
        } else {
          Proto.Guid = Guid(Ps[I], Where);
          Proto.Config = Json::object();
        }
        Boot.Protocols.push_back(std::move(Proto));
      }
    } else {
      // Used only when the key is absent. An empty "protocols" array installs nothing, which is
      // how a scenario starts without these two.
      Boot.Protocols = {{gBootManagerCallbackProtocolGuid, Json::object()},
                        {gEfiVariableWriteArchProtocolGuid, Json::object()}};
    }
    if (B.contains("variables")) {
      const Json &Vs = B.at("variables");
      if (!Vs.is_array()) Fail(Path + ".variables", "expected an array of variables");
      Variables(Vs, Path + ".variables", [&](std::pair<VariableKey, Variable> V) { Boot.Variables.push_back(std::move(V)); });
    }
    if (B.contains("steps")) {
      const Json &Ss = B.at("steps");
      if (!Ss.is_array()) Fail(Path + ".steps", "expected an array of steps");
      // Tested before the steps are parsed, so an oversized list is refused without converting it.
      if (Ss.size() > kScenarioMaxSteps) {
        Fail(Path + ".steps", "at most " + std::to_string(kScenarioMaxSteps) + " steps in one boot, got " + std::to_string(Ss.size()));
      }
      for (size_t I = 0; I < Ss.size(); ++I) Boot.Steps.push_back(Step(Ss[I], Path + ".steps[" + std::to_string(I) + "]"));
    }
    return Boot;
  }

 private:
  std::string Origin_;
};

// A group member that only records that it ran, and at which TPL.
VOID EFIAPI GroupMemberNotify(EFI_EVENT, VOID *Context) {
  // The event passes only Context, so the platform has to come from Current(). Context points to
  // text owned by MemberLabels, which must outlive the event.
  Platform &P = Platform::Current();
  const std::string Label = static_cast<const char *>(Context);
  P.Record("group", "group member \"" + Label + "\" ran at " + TplName(P.Events().CurrentTpl()),
           {{"op", "member_ran"}, {"label", Label}, {"tpl", P.Events().CurrentTpl()}});
}

// Does nothing on purpose: UEFI does not allow an EVT_NOTIFY_SIGNAL event without a notify
// function, and the platform's signalling event needs no reaction of its own.
VOID EFIAPI PlatformSignalNotify(EFI_EVENT, VOID *) {}

std::string HexDigits(uint64_t V) {
  char Buf[24];
  std::snprintf(Buf, sizeof(Buf), "%llX", static_cast<unsigned long long>(V));
  return Buf;
}

// Each label sits behind a unique_ptr so that its characters stay put when the vector grows;
// events hold raw pointers to them. Nothing here removes a label, so the pointers last as long as
// the process.
std::vector<std::unique_ptr<std::string>> &MemberLabels() {
  static std::vector<std::unique_ptr<std::string>> Labels;
  return Labels;
}

}  // namespace

// Registering a GUID again replaces both its factory and its check.
void RegisterProtocolFactory(const EFI_GUID &Guid, ProtocolFactory Factory, ProtocolConfigCheck Check) {
  Factories()[GuidToString(Guid)] = {std::move(Factory), std::move(Check)};
}

void RegisterBootField(const std::string &Name, BootField Field) { BootFields()[Name] = std::move(Field); }
// Unlike RegisterBootField, this adds to what is there: a second watcher on the same name does not
// replace the first.
void WatchBootField(const std::string &Name, std::function<void(Platform &)> Watch) {
  BootFieldWatchers().emplace(Name, std::move(Watch));
}
void RegisterBootFieldsCheck(BootFieldsCheck Check) { BootFieldsChecks().push_back(std::move(Check)); }

namespace {

// The keys that a scenario without "boots" may give at its top level. "variables" is left out
// because at the top level it means the variables the store starts with, not those of a boot.
std::set<std::string> BootKeys() {
  std::set<std::string> Keys = {"boot_mode", "hob_list", "hobs", "protocols", "variable_writes", "steps"};
  for (const auto &[Name, Field] : BootFields()) Keys.insert(Name);
  return Keys;
}

// Boot Index of the document as its boot is read, and its path in errors: an element of
// "boots" with the top-level build identifier when it names none, or the top level's boot
// fields for a scenario of one boot.
Json BootSource(const Json &Doc, size_t Index, std::string &Path) {
  if (!Doc.contains("boots")) {
    Json Single = Json::object();
    // Copies only boot keys, so that Boot does not meet "name" or "description" and refuse them as
    // unknown.
    for (const auto &K : BootKeys()) {
      if (Doc.contains(K)) Single[K] = Doc.at(K);
    }
    Path = "(top)";
    return Single;
  }
  // A copy, so adding the build identifier below leaves the document as it was given. An index
  // past the last boot throws from at().
  Json B = Doc.at("boots").at(Index);
  // A top-level build identifier holds for every boot that does not name its own.
  if (Doc.contains("build_id") && B.is_object() && !B.contains("build_id")) B["build_id"] = Doc.at("build_id");
  Path = "boots[" + std::to_string(Index) + "]";
  return B;
}

}  // namespace

Scenario ParseScenario(const nlohmann::json &Doc, const std::string &Origin) {
  Reader R(Origin);
  SetScenarioOrigin(Origin);
  if (!Doc.is_object()) R.Fail("(top)", "expected a JSON object");
  std::set<std::string> Allowed = {"name", "description", "variables", "boots", "comment", "build_id"};
  // With "boots" present, boot keys at the top level are refused, except "build_id", so a setting
  // cannot be given in a place where it would be ignored.
  if (!Doc.contains("boots")) {
    const std::set<std::string> Keys = BootKeys();
    Allowed.insert(Keys.begin(), Keys.end());
  }
  R.OnlyKeys(Doc, "(top)", Allowed);
  Scenario S;
  // The whole document is kept because ScenarioBootSource cuts single boots out of it again later.
  S.Source = Doc;
  S.Origin = Origin;
  if (Doc.contains("name")) S.Name = R.String(Doc.at("name"), "name");
  if (Doc.contains("description")) S.Description = R.String(Doc.at("description"), "description");
  if (Doc.contains("variables")) {
    const Json &Vs = Doc.at("variables");
    if (!Vs.is_array()) R.Fail("variables", "expected an array of variables");
    // These go straight into the scenario's initial store, while a boot's own variables wait in
    // its list until PrepareBoot.
    R.Variables(Vs, "variables", [&](std::pair<VariableKey, Variable> V) {
      S.InitialVariables.Put(V.first.first, V.first.second, V.second.Attributes, V.second.Data, V.second.ReadOnly);
    });
  }
  // A scenario without "boots" counts as one boot, read from the top level.
  size_t Boots = 1;
  if (Doc.contains("boots")) {
    const Json &Bs = Doc.at("boots");
    if (!Bs.is_array() || Bs.empty()) R.Fail("boots", "expected a non-empty array of boots");
    if (Bs.size() > kScenarioMaxBoots) {
      R.Fail("boots", "at most " + std::to_string(kScenarioMaxBoots) + " boots in one scenario, got " + std::to_string(Bs.size()));
    }
    Boots = Bs.size();
  }
  S.Boots.reserve(Boots);
  for (size_t I = 0; I < Boots; ++I) {
    std::string Path;
    const Json B = BootSource(Doc, I, Path);
    S.Boots.push_back(R.Boot(B, Path));
  }
  return S;
}

// Gives the boot's JSON with the top-level build identifier filled in, and its path, in the form
// ParseScenarioBoot takes.
nlohmann::json ScenarioBootSource(const Scenario &S, size_t Index, std::string &Path) { return BootSource(S.Source, Index, Path); }

// Reads one boot on its own, with the same checks as a whole scenario but without the scenario's
// initial variables.
ScenarioBoot ParseScenarioBoot(const nlohmann::json &Boot, const std::string &Origin, const std::string &Path) {
  SetScenarioOrigin(Origin);
  return Reader(Origin).Boot(Boot, Path);
}

Scenario LoadScenarioFile(const std::string &Path) {
  // Only the name used in errors changes for "-"; the read below still gets Path as it was given.
  const std::string Origin = Path == "-" ? kStandardInputName : Path;
  return ParseScenario(ReadScenarioJson(ReadScenarioFileText(Path), Origin), Origin);
}

// Sets up everything a boot has before its first step, and leaves Boot.Steps to the caller. The
// order matters: HOBs are added before the list is published, and variables and fields are in
// place before the protocols, whose factories may look at them.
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
    // The HOBs are still built in this case; only the configuration table entry that leads to them
    // is taken away.
    P.RemoveConfigurationTable(gEfiHobListGuid);
  }
  for (const auto &[Key, V] : Boot.Variables) P.Variables().Put(Key.first, Key.second, V.Attributes, V.Data, V.ReadOnly);
  P.Variables().WritesReady = Boot.VariableWritesReady;
  for (const auto &[Name, Value] : Boot.Fields) {
    const auto [First, Last] = BootFieldWatchers().equal_range(Name);
    // Watchers run before the field is applied, so they still see the platform without the new
    // value. They run only for fields this boot gives.
    for (auto It = First; It != Last; ++It) It->second(P);
    // at() throws for a name that is not registered; Boot stores only registered names, so fields
    // that come from parsing are found.
    BootFields().at(Name).Apply(P, Value);
  }
  for (const ScenarioProtocol &Proto : Boot.Protocols) {
    // Goes through RunStep, so a protocol listed for the boot is installed in the same way as one
    // from an "install" step.
    ScenarioStep Install;
    Install.What = ScenarioStep::Kind::Install;
    Install.Guid = Proto.Guid;
    Install.Config = Proto.Config;
    RunStep(P, Install);
  }
}

void RunStep(Platform &P, const ScenarioStep &Step) {
  switch (Step.What) {
    case ScenarioStep::Kind::Hook:
      // A driver whose installation of the protocol failed is not called (its start-up may
      // fail so; the boot goes on without it).
      if (!P.Handles().Has(gPlatformHookProtocolGuid)) {
        P.Record("hook", "hook 0x" + HexDigits(Step.HookId) + " phase " + std::to_string(Step.Phase) +
                             ": the boot manager finds no PLATFORM_HOOK_PROTOCOL and calls nothing",
                 {{"op", "not_installed"}, {"hook", Step.HookId}, {"phase", Step.Phase}});
        return;
      }
      P.CallHook(Step.HookId, Step.Phase, Step.Tpl);
      return;
    case ScenarioStep::Kind::Callback: {
      std::array<VOID *, 4> Args{};
      // The numbers are passed on as pointer-sized values, not as addresses of anything here. The
      // bound of 4 also covers steps that were not built by the parser.
      for (size_t I = 0; I < Step.Args.size() && I < 4; ++I) Args[I] = reinterpret_cast<VOID *>(Step.Args[I]);
      CallbackRegistry &Registry = RegistryOf(P);
      // Both tests are needed: a callback may itself return EFI_NOT_FOUND, and that must not be
      // recorded as having none registered.
      if (Registry.Run(Step.CallbackId, Args) == EFI_NOT_FOUND && Registry.CountFor(Step.CallbackId) == 0) {
        P.Record("callback", "no callback registered for Id " + std::to_string(Step.CallbackId),
                 {{"op", "none"}, {"id", Step.CallbackId}});
      }
      return;
    }
    case ScenarioStep::Kind::Install: {
      auto It = Factories().find(GuidToString(Step.Guid));
      if (It != Factories().end()) {
        It->second.Make(P, Step.Config);
      } else {
        // Without a factory there is no model to build, so a marker stands for the protocol and
        // Config is not used.
        P.InstallMarkerProtocol(Step.Guid);
      }
      return;
    }
    case ScenarioStep::Kind::Uninstall:
      // Only the case of nothing to uninstall is recorded here, and the boot goes on.
      if (P.UninstallProtocol(Step.Guid) == EFI_NOT_FOUND) {
        P.Record("protocol", "platform uninstalls " + GuidName(Step.Guid) + ": none is installed",
                 {{"op", "platform_uninstall"}, {"guid", GuidName(Step.Guid)}, {"status", EFI_NOT_FOUND}});
      }
      return;
    case ScenarioStep::Kind::Signal: {
      EFI_EVENT Event = nullptr;
      // Recorded before the signal so that it stands in the trace ahead of whatever the group's
      // members record when they run.
      P.Record("group", "platform signals " + GuidName(Step.Guid), {{"op", "platform_signal"}, {"group", GuidName(Step.Guid)}});
      // Signalling one event of a group signals the whole group, so a temporary member is created,
      // signalled and closed again. Without the Close, each such step would leave one more member
      // behind.
      P.Events().Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PlatformSignalNotify, nullptr, &Step.Guid, &Event);
      P.Events().Signal(Event);
      P.Events().Close(Event);
      return;
    }
    case ScenarioStep::Kind::Call:
      RunDriverCall(P, Step.Function, Step.Args);
      return;
    case ScenarioStep::Kind::GroupMember: {
      // Stored before the event is created, because the event gets a pointer to this copy;
      // Step.Label belongs to the caller and may be gone when the member runs.
      MemberLabels().push_back(std::make_unique<std::string>(Step.Label));
      EFI_EVENT Event = nullptr;
      // The const_cast only satisfies the VOID * context, as GroupMemberNotify just reads it. The
      // event is not closed here, so the member stays in the group for later steps.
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
