// The boot fields of scenario files for driver options and memory types: "images",
// "pending_dispatches", "memory_type_hob" and "memory_type_statistics" (docs/scenarios.md,
// "Driver options and memory types"). Controllers come from the device tree's "devices".
#include "core/platform_variables.h"
#include "platform_guids.h"
#include "sim/emulation/guarded_bytes.h"
#include "sim/trace/device_path_printer.h"
#include "sim/firmware/device_path_text_host.h"
#include "sim/trace/guid_names.h"
#include "sim/firmware/image_model.h"
#include "sim/scenario/memory_type_tables.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_values.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// Joins the place in the scenario and the reason, as in "images[0].path: expected ...". It throws
// and never returns, so the checks below need no else branch after it.
[[noreturn]] void Fail(const std::string &Path, const std::string &What) { throw ScenarioError(Path + ": " + What); }

std::string Item(const std::string &Path, size_t Index) { return Path + "[" + std::to_string(Index) + "]"; }

// Hands back V itself, so the check can sit inside a loop condition. There it runs before the
// first V[I], and a value of another type ends in a ScenarioError that names the field.
const Json &Array(const Json &V, const std::string &Path, const std::string &What) {
  if (!V.is_array()) Fail(Path, "expected an array of " + What);
  return V;
}

// Device path text ("PciRoot(0x0)/Pci(0x1F,0x0)/\\drv.efi") or {"hex": ...} bytes, end node
// included.
std::vector<uint8_t> DevicePathValue(const Json &V, const std::string &Path) {
  if (V.is_string()) {
    auto Bytes = DevicePathFromText(V.get<std::string>());
    // A text that parses to no more than the end node names no device or file, so it is refused
    // just like one that doesn't parse.
    if (!Bytes || Bytes->size() <= END_DEVICE_PATH_LENGTH) {
      Fail(Path, "expected a device path text of at least one node, got \"" + V.get<std::string>() + "\"");
    }
    return *Bytes;
  }
  if (!V.is_object()) Fail(Path, "expected device path text or {\"hex\": ...}");
  ScenarioOnlyKeys(V, Path, {"hex"});
  std::vector<uint8_t> Bytes = ScenarioData(V, Path);
  // Only emptiness is checked here. Node types and lengths in the given bytes are not compared
  // with anything.
  if (Bytes.empty()) Fail(Path, "expected the device path's bytes in \"hex\"");
  return Bytes;
}

// [[type, pages], ...]: a type is a name (EfiACPIReclaimMemory, EfiMaxMemoryType) or a number.
MemoryTypeEntries MemoryTypes(const Json &V, const std::string &Path) {
  MemoryTypeEntries Out;
  for (size_t I = 0; I < Array(V, Path, "[type, pages] pairs").size(); ++I) {
    const std::string Where = Item(Path, I);
    if (!V[I].is_array() || V[I].size() != 2) Fail(Where, "expected [type, pages]");
    uint32_t Type = 0;
    // The order of the tests decides the message. A known name is looked up first, other text
    // starting with "Efi" is reported as a misspelt name, and whatever is left must read as a
    // number. ["EfiLoaderData", 16] becomes (2, 16), the same as [2, 16].
    if (V[I][0].is_string() && MemoryTypeFromName(V[I][0].get<std::string>())) {
      Type = *MemoryTypeFromName(V[I][0].get<std::string>());
    } else if (V[I][0].is_string() && V[I][0].get<std::string>().rfind("Efi", 0) == 0) {
      Fail(Where + "[0]", "unknown memory type name \"" + V[I][0].get<std::string>() + "\"");
    } else {
      Type = static_cast<uint32_t>(ScenarioNumber(V[I][0], Where + "[0]", 0xFFFFFFFF));
    }
    // Entries keep the order of the scenario, and duplicates stay. No terminator is appended, so a
    // table that should end properly has to list EfiMaxMemoryType itself.
    Out.emplace_back(Type, static_cast<uint32_t>(ScenarioNumber(V[I][1], Where + "[1]", 0xFFFFFFFF)));
  }
  return Out;
}

// A variable without "guid" belongs to the global variable namespace, where BootOrder and
// DriverOrder live.
VariableKey VariableName(const Json &V, const std::string &Path) {
  if (!V.contains("name")) Fail(Path + ".name", "expected the variable's name");
  return {StringToUtf16(ScenarioString(V.at("name"), Path + ".name")),
          V.contains("guid") ? ScenarioGuid(V.at("guid"), Path + ".guid") : gEfiGlobalVariableGuid};
}

// Reads one effect. The first key found picks the kind, and ScenarioOnlyKeys then allows that key
// alone, so an object with both "install" and "dispatches" fails instead of losing one of them
// silently.
ImageEffect Effect(const Json &V, const std::string &Path) {
  ImageEffect E;
  if (!V.is_object()) Fail(Path, "expected an effect object");
  if (V.contains("set_variable")) {
    ScenarioOnlyKeys(V, Path, {"set_variable"});
    const std::string Where = Path + ".set_variable";
    const Json &S = V.at("set_variable");
    ScenarioOnlyKeys(S, Where, {"name", "guid", "attributes", "hex", "bytes", "u8", "u16", "u32", "u64", "utf16"});
    E.What = ImageEffect::Kind::SetVariable;
    E.Key = VariableName(S, Where);
    // The default 7 is non-volatile, boot service and runtime access together (1 + 2 + 4), the
    // usual attributes of a boot variable.
    E.Value.Attributes = S.contains("attributes") ? static_cast<UINT32>(ScenarioNumber(S.at("attributes"), Where + ".attributes", 0x7F)) : 7;
    E.Value.Data = ScenarioData(S, Where);
  } else if (V.contains("delete_variable")) {
    ScenarioOnlyKeys(V, Path, {"delete_variable"});
    ScenarioOnlyKeys(V.at("delete_variable"), Path + ".delete_variable", {"name", "guid"});
    E.What = ImageEffect::Kind::DeleteVariable;
    E.Key = VariableName(V.at("delete_variable"), Path + ".delete_variable");
  } else if (V.contains("install")) {
    ScenarioOnlyKeys(V, Path, {"install"});
    E.What = ImageEffect::Kind::InstallProtocol;
    E.Guid = ScenarioGuid(V.at("install"), Path + ".install");
  } else if (V.contains("dispatches")) {
    ScenarioOnlyKeys(V, Path, {"dispatches"});
    E.What = ImageEffect::Kind::AddDispatches;
    E.Count = ScenarioNumber(V.at("dispatches"), Path + ".dispatches", 1000);
  } else {
    Fail(Path, "expected an effect with one of: set_variable, delete_variable, install, dispatches");
  }
  return E;
}

// Reads one image declaration. Only "path" is required. A status, exit data or effect list left
// out keeps what DeclaredImage starts with, while a missing label becomes "image".
DeclaredImage Image(const Json &V, const std::string &Path) {
  ScenarioOnlyKeys(V, Path, {"label", "path", "load_status", "start_status", "exit_data", "effects"});
  if (!V.contains("path")) Fail(Path + ".path", "expected the device path LoadImage is given");
  DeclaredImage I;
  I.Path = DevicePathValue(V.at("path"), Path + ".path");
  I.Label = V.contains("label") ? ScenarioString(V.at("label"), Path + ".label") : "image";
  if (V.contains("load_status")) I.LoadStatus = ScenarioStatus(V.at("load_status"), Path + ".load_status");
  if (V.contains("start_status")) I.StartStatus = ScenarioStatus(V.at("start_status"), Path + ".start_status");
  if (V.contains("exit_data")) I.ExitData = StringToUtf16(ScenarioString(V.at("exit_data"), Path + ".exit_data"));
  if (V.contains("effects")) {
    const std::string Effects = Path + ".effects";
    for (size_t N = 0; N < Array(V.at("effects"), Effects, "effects").size(); ++N) {
      // Effects are appended in the order given, so a later effect on the same variable stays
      // behind the earlier one in the list.
      I.Effects.push_back(Effect(V.at("effects")[N], Item(Effects, N)));
    }
  }
  return I;
}

// Serves both passes: the check calls it for its errors and drops the result, and the apply step
// calls it again for the images.
std::vector<DeclaredImage> Images(const Json &V, const std::string &Path) {
  std::vector<DeclaredImage> Out;
  for (size_t I = 0; I < Array(V, Path, "images").size(); ++I) Out.push_back(Image(V[I], Item(Path, I)));
  return Out;
}

// Looks for the HOB list GUID in the configuration table, which is how a boot with a published
// list is told from one without.
bool HasHobList(Platform &P) {
  for (UINTN I = 0; I < P.SystemTable()->NumberOfTableEntries; ++I) {
    if (P.SystemTable()->ConfigurationTable[I].VendorGuid == gEfiHobListGuid) return true;
  }
  return false;
}

[[maybe_unused]] const bool kRegistered = [] {
  RegisterBootField("images", BootField{[](const Json &V, const std::string &Path) { Images(V, Path); },
                                        [](Platform &P, const Json &V) {
                                          for (const DeclaredImage &I : Images(V, "images")) {
                                            P.Images().Declare(I);
                                            P.Record("platform", "image \"" + I.Label + "\" at " + DevicePathToText(I.Path),
                                                     {{"op", "image"}, {"label", I.Label}});
                                          }
                                        }});
  RegisterBootField("pending_dispatches",
                    BootField{[](const Json &V, const std::string &Path) { ScenarioNumber(V, Path, 1000); },
                              [](Platform &P, const Json &V) {
                                P.PendingDispatches = static_cast<int>(ScenarioNumber(V, "pending_dispatches", 1000));
                              }});
  // The HOB joins the list the platform already published (unless the boot has none).
  RegisterBootField("memory_type_hob",
                    BootField{[](const Json &V, const std::string &Path) {
                                // Eight bytes a pair, behind the GUID HOB's 24-byte header, in a 16-bit length.
                                constexpr size_t kMaxPairs = (0xFFF8 - 24) / 8;
                                if (MemoryTypes(V, Path).size() > kMaxPairs) {
                                  Fail(Path, "at most " + std::to_string(kMaxPairs) + " [type, pages] pairs in one HOB");
                                }
                              },
                              [](Platform &P, const Json &V) {
                                const std::vector<uint8_t> Hob = EncodeMemoryTypes(MemoryTypes(V, "memory_type_hob"));
                                P.Hobs().AddGuidHob(gEfiMemoryTypeInformationGuid, Hob);
                                if (HasHobList(P)) P.PublishHobList();
                                P.Record("platform", "MemoryTypeInformation HOB: " + DescribeMemoryTypes(Hob),
                                         {{"op", "memory_type_hob"}});
                              }});
  // Kept in memory of exactly its size: the table has no length of its own.
  RegisterBootField("memory_type_statistics",
                    BootField{[](const Json &V, const std::string &Path) { MemoryTypes(V, Path); },
                              [](Platform &P, const Json &V) {
                                const std::vector<uint8_t> Bytes = EncodeMemoryTypes(MemoryTypes(V, "memory_type_statistics"));
                                auto &Table = P.Make<GuardedBytes>(std::span<const uint8_t>(Bytes));
                                P.SetConfigurationTable(gEfiMemoryTypeInformationGuid, Table.data());
                                P.Record("platform", "memory type statistics table: " + DescribeMemoryTypes(Bytes),
                                         {{"op", "memory_type_statistics"}});
                              }});
  return true;
}();

}  // namespace
}  // namespace sim
