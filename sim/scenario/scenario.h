// A scenario: the platform a boot starts on (variables, HOBs, protocols, hardware) and the
// steps the boot manager plays, over one or more boots. Parsed and checked in full before
// anything runs; a bad file is a ScenarioError naming the field and what was expected.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/variable_store.h"
#include "uefi/base.h"

namespace sim {

class Platform;

struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ScenarioStep {
  enum class Kind { Hook, Callback, Install, Uninstall, Signal, GroupMember, Call } What = Kind::Hook;
  UINT32 HookId = 0;
  UINT32 Phase = 0;
  EFI_TPL Tpl = 4;
  UINTN CallbackId = 0;
  std::vector<uint64_t> Args;
  EFI_GUID Guid{};
  std::string Label;
  nlohmann::json Config;  // protocol configuration for Install
  std::string Function;   // driver function for Call (sim/scenario/driver_calls.h)
};

struct ScenarioHob {
  std::optional<EFI_GUID> Guid;  // a GUID HOB, or raw bytes when absent
  std::vector<uint8_t> Bytes;
};

struct ScenarioProtocol {
  EFI_GUID Guid{};
  nlohmann::json Config;
};

struct ScenarioBoot {
  UINT32 BootMode = 0;
  bool HobList = true;
  bool VariableWritesReady = true;
  std::vector<ScenarioHob> Hobs;
  std::vector<ScenarioProtocol> Protocols;
  std::vector<std::pair<VariableKey, Variable>> Variables;  // put before this boot starts
  std::vector<ScenarioStep> Steps;
  std::map<std::string, nlohmann::json> Fields;  // boot fields owned by registered models
};

struct Scenario {
  std::string Name;
  std::string Description;
  std::string Origin;  // the file it was read from, as ParseScenario was given it
  VariableStore InitialVariables;
  std::vector<ScenarioBoot> Boots;
  nlohmann::json Source;  // the document, for later extensions that read their own fields
};

// Limits of what a scenario may describe, where a real platform has them too (documented in
// docs/scenarios.md): nesting of the document, a variable's data (no platform's variable store
// holds more than a 16 MiB flash part), and the scenario file itself. And what one run may
// ask for in total, so that a file of a few bytes cannot ask for more memory or time than a
// machine has: boots, steps of a boot, capsules of a boot and their bytes together, and the
// nodes of a device of the device tree (each node is a controller, its ancestors included).
constexpr int kScenarioMaxDepth = 64;
constexpr size_t kScenarioMaxVariableBytes = 16u << 20;
constexpr size_t kScenarioMaxFileBytes = 256u << 20;
constexpr size_t kScenarioMaxBoots = 100000;
constexpr size_t kScenarioMaxSteps = 100000;
constexpr size_t kScenarioMaxCapsules = 64;
constexpr size_t kScenarioMaxCapsuleBytesPerBoot = 256u << 20;
constexpr size_t kScenarioMaxDevicePathNodes = 64;

// Parses Json; Origin names the file in error messages.
Scenario ParseScenario(const nlohmann::json &Json, const std::string &Origin);
Scenario LoadScenarioFile(const std::string &Path);
// Boot Index of S's document, as ParseScenario read it (Path: its place, "boots[2]"), and a
// boot read alone from that: for a process that runs boots it was sent as text. The boot's
// fields are checked again, and the capsules it names are read or built again, in the process
// that reads it.
nlohmann::json ScenarioBootSource(const Scenario &S, size_t Index, std::string &Path);
ScenarioBoot ParseScenarioBoot(const nlohmann::json &Boot, const std::string &Origin, const std::string &Path);
// The JSON document of a scenario: a key given twice in one object and nesting deeper than
// kScenarioMaxDepth are ScenarioErrors, as is text that is no JSON ("Origin: line 3, column 7:
// not valid JSON: ...").
nlohmann::json ReadScenarioJson(std::string_view Text, const std::string &Origin);
// A scenario file's bytes; a missing file, a directory or one larger than kScenarioMaxFileBytes
// is a ScenarioError naming the path. "-" reads standard input, named kStandardInputName.
std::string ReadScenarioFileText(const std::string &Path);
inline constexpr const char kStandardInputName[] = "(standard input)";

// Builds the platform of one boot from the scenario (before the driver starts).
void PrepareBoot(Platform &P, const ScenarioBoot &Boot);
// Plays one step.
void RunStep(Platform &P, const ScenarioStep &Step);

// A protocol a scenario can name: given its configuration, installs it on the platform. Check,
// when given, reads the configuration as the file is parsed and throws ScenarioFieldError
// (sim/scenario/scenario_fields.h) for a bad one, so that nothing runs.
using ProtocolFactory = std::function<void(Platform &, const nlohmann::json &Config)>;
// Checks a configuration when the file is read, throwing ScenarioError("Path: what").
using ProtocolConfigCheck = std::function<void(const nlohmann::json &Config, const std::string &Path)>;
void RegisterProtocolFactory(const EFI_GUID &Guid, ProtocolFactory Factory, ProtocolConfigCheck Check = nullptr);

// A boot field owned by a model outside this file (the device tree, hardware models): Check
// runs when the file is read and throws ScenarioError("Path: what"); Apply builds the field
// into the platform before the driver starts, after the HOBs and variables and before the
// boot's protocols are installed.
struct BootField {
  std::function<void(const nlohmann::json &Value, const std::string &Path)> Check;
  std::function<void(Platform &, const nlohmann::json &Value)> Apply;
};
void RegisterBootField(const std::string &Name, BootField Field);
// Runs Watch on the platform of every boot that gives the boot field Name, just before the
// field is applied: how a report that explains what the driver made of that part of the
// platform (sim/report/) starts watching, without the scenario naming it.
void WatchBootField(const std::string &Name, std::function<void(Platform &)> Watch);
// A check of the boot fields a boot gives, taken together (two fields that describe the same
// hardware must agree), run after each field's own check; Path is the boot's. Throws
// ScenarioError("Path.field: what").
using BootFieldsCheck = std::function<void(const std::map<std::string, nlohmann::json> &Fields, const std::string &Path)>;
void RegisterBootFieldsCheck(BootFieldsCheck Check);

}  // namespace sim
