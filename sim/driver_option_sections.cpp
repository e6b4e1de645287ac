// The boot sections of scenario files for driver options and memory types: "devices",
// "images", "pending_dispatches", "memory_type_hob" and "memory_type_statistics"
// (docs/scenarios.md, "Driver options and memory types").
#include "core/platform_variables.h"
#include "platform_guids.h"
#include "sim/device_path_from_text.h"
#include "sim/device_path_printer.h"
#include "sim/device_topology.h"
#include "sim/guid_names.h"
#include "sim/image_model.h"
#include "sim/memory_type_tables.h"
#include "sim/platform.h"
#include "sim/scenario.h"
#include "sim/scenario_fields.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// Item("effects", 2) gives "effects[2]". Lists that are the whole section pass an empty Field and
// get "[2]".
std::string Item(const std::string &Field, size_t Index) { return Field + "[" + std::to_string(Index) + "]"; }

// Returns V itself, not a copy, so that a loop condition can check the type and take the size in
// one expression. The check runs before the first element is touched, and an empty array simply
// gives no passes.
const Json &Array(const Json &V, const std::string &Field, const std::string &What) {
  if (!V.is_array()) throw ScenarioFieldError(Field, "expected an array of " + What);
  return V;
}

// Device path text ("PciRoot(0x0)/Pci(0x1F,0x0)") or {"hex": ...} bytes, end node included.
std::vector<uint8_t> DevicePathField(const Json &V, const std::string &Field) {
  if (V.is_string()) {
    std::string Why;
    auto Bytes = DevicePathFromText(V.get<std::string>(), &Why);
    // The text parser explains the failure in Why, which becomes the message of the scenario
    // error.
    if (!Bytes) throw ScenarioFieldError(Field, Why);
    return *Bytes;
  }
  if (!V.is_object()) throw ScenarioFieldError(Field, "expected device path text or {\"hex\": ...}");
  FieldOnlyKeys(V, Field, {"hex", "comment"});
  // The bytes are returned as given and no end node is added, so the hex must contain it. Empty
  // data is refused because it would leave no path at all.
  std::vector<uint8_t> Bytes = FieldData(V, Field);
  if (Bytes.empty()) throw ScenarioFieldError(Field, "expected the device path's bytes in \"hex\"");
  return Bytes;
}

// [[type, pages], ...]: a type is a name (EfiACPIReclaimMemory, EfiMaxMemoryType) or a number.
MemoryTypeEntries MemoryTypesField(const Json &V) {
  MemoryTypeEntries Out;
  for (size_t I = 0; I < Array(V, "", "[type, pages] pairs").size(); ++I) {
    const std::string Where = Item("", I);
    // The shape is checked before V[I][0] and V[I][1] are read below, so both elements exist
    // there.
    if (!V[I].is_array() || V[I].size() != 2) throw ScenarioFieldError(Where, "expected [type, pages]");
    uint32_t Type = 0;
    // A known name wins. A string that begins with "Efi" but is not known is reported as a bad
    // name, which tells the user more than a failed number would. Anything else, including a
    // number written as a string, goes to FieldNumber. So EfiACPIReclaimMemory becomes 9, while a
    // misspelled EfiACPIReclaim throws with the name in the message.
    if (V[I][0].is_string() && MemoryTypeFromName(V[I][0].get<std::string>())) {
      Type = *MemoryTypeFromName(V[I][0].get<std::string>());
    } else if (V[I][0].is_string() && V[I][0].get<std::string>().rfind("Efi", 0) == 0) {
      throw ScenarioFieldError(Where + "[0]", "unknown memory type name \"" + V[I][0].get<std::string>() + "\"");
    } else {
      Type = static_cast<uint32_t>(FieldNumber(V[I][0], Where + "[0]", 0xFFFFFFFF));
    }
    // Pairs keep the scenario's order and a repeated type is kept as a second entry; nothing is
    // merged or sorted here.
    Out.emplace_back(Type, static_cast<uint32_t>(FieldNumber(V[I][1], Where + "[1]", 0xFFFFFFFF)));
  }
  return Out;
}

// Calls itself for the children, so a device tree can be nested, and each level extends Field so
// that an error names the exact device. Only the path is required.
DeclaredDevice DeviceField(const Json &V, const std::string &Field) {
  FieldOnlyKeys(V, Field, {"label", "path", "children", "connect_after_dispatches", "comment"});
  if (!V.contains("path")) throw ScenarioFieldError(FieldPath(Field, "path"), "expected the device's path");
  DeclaredDevice D;
  D.Path = DevicePathField(V.at("path"), FieldPath(Field, "path"));
  // Without a label, a device given by text is called by that text, such as
  // "PciRoot(0x0)/Pci(0x1F,0x0)"; one given in hex is called "device".
  D.Label = V.value("label", V.at("path").is_string() ? V.at("path").get<std::string>() : "device");
  if (V.contains("connect_after_dispatches")) {
    D.ConnectAfterDispatches = FieldNumber(V.at("connect_after_dispatches"), FieldPath(Field, "connect_after_dispatches"));
  }
  if (V.contains("children")) {
    const std::string Children = FieldPath(Field, "children");
    for (size_t I = 0; I < Array(V.at("children"), Children, "devices").size(); ++I) {
      // Children go through the same checks as top-level devices and stay in array order below
      // their parent.
      D.Children.push_back(DeviceField(V.at("children")[I], Item(Children, I)));
    }
  }
  return D;
}

std::vector<DeclaredDevice> DevicesField(const Json &V) {
  std::vector<DeclaredDevice> Out;
  for (size_t I = 0; I < Array(V, "", "devices").size(); ++I) Out.push_back(DeviceField(V[I], Item("", I)));
  return Out;
}

// Turns one effect object into an ImageEffect, filling just the members its kind uses. The branch
// is chosen by the first known key found, and that branch then allows only its own key and a
// comment. An object with both set_variable and install therefore fails in the first branch
// instead of losing one effect silently.
ImageEffect EffectField(const Json &V, const std::string &Field) {
  ImageEffect E;
  if (!V.is_object()) throw ScenarioFieldError(Field, "expected an effect object");
  if (V.contains("set_variable")) {
    FieldOnlyKeys(V, Field, {"set_variable", "comment"});
    const std::string Where = FieldPath(Field, "set_variable");
    const Json &S = V.at("set_variable");
    FieldOnlyKeys(S, Where, {"name", "guid", "attributes", "hex", "bytes", "u8", "u16", "u32", "u64", "utf16", "comment"});
    if (!S.contains("name") || !S.at("name").is_string()) throw ScenarioFieldError(FieldPath(Where, "name"), "expected the variable's name");
    E.What = ImageEffect::Kind::SetVariable;
    // Without a guid the variable belongs to the UEFI global variable namespace, for setting and
    // deleting alike.
    E.Key = {StringToUtf16(S.at("name").get<std::string>()),
             S.contains("guid") ? FieldGuid(S.at("guid"), FieldPath(Where, "guid")) : gEfiGlobalVariableGuid};
    // The default of 7 combines the UEFI attribute bits non-volatile (1), boot service access (2)
    // and runtime access (4). Given attributes are limited to 0x7F, which fits UINT32.
    E.Value.Attributes =
        S.contains("attributes") ? static_cast<UINT32>(FieldNumber(S.at("attributes"), FieldPath(Where, "attributes"), 0x7F)) : 7;
    // The data sits beside name and guid in the same object, which is why the key list above also
    // admits hex, bytes, u8 and the other data keys.
    E.Value.Data = FieldData(S, Where);
  } else if (V.contains("delete_variable")) {
    FieldOnlyKeys(V, Field, {"delete_variable", "comment"});
    const std::string Where = FieldPath(Field, "delete_variable");
    const Json &D = V.at("delete_variable");
    FieldOnlyKeys(D, Where, {"name", "guid", "comment"});
    if (!D.contains("name") || !D.at("name").is_string()) throw ScenarioFieldError(FieldPath(Where, "name"), "expected the variable's name");
    E.What = ImageEffect::Kind::DeleteVariable;
    E.Key = {StringToUtf16(D.at("name").get<std::string>()),
             D.contains("guid") ? FieldGuid(D.at("guid"), FieldPath(Where, "guid")) : gEfiGlobalVariableGuid};
  } else if (V.contains("install")) {
    FieldOnlyKeys(V, Field, {"install", "comment"});
    E.What = ImageEffect::Kind::InstallProtocol;
    E.Guid = FieldGuid(V.at("install"), FieldPath(Field, "install"));
  } else if (V.contains("dispatches")) {
    FieldOnlyKeys(V, Field, {"dispatches", "comment"});
    E.What = ImageEffect::Kind::AddDispatches;
    // The limit of 1000 matches the one for the pending_dispatches section.
    E.Count = FieldNumber(V.at("dispatches"), FieldPath(Field, "dispatches"), 1000);
  } else {
    throw ScenarioFieldError(Field, "expected an effect with one of: set_variable, delete_variable, install, dispatches");
  }
  return E;
}

// Reads one image: the path LoadImage will be given, what loading and starting it return, and what
// starting it changes. Just the path is required; a status or exit data left out keeps the default
// that DeclaredImage sets.
DeclaredImage ImageField(const Json &V, const std::string &Field) {
  FieldOnlyKeys(V, Field, {"label", "path", "load_status", "start_status", "exit_data", "effects", "comment"});
  if (!V.contains("path")) throw ScenarioFieldError(FieldPath(Field, "path"), "expected the device path LoadImage is given");
  DeclaredImage I;
  I.Path = DevicePathField(V.at("path"), FieldPath(Field, "path"));
  // Unlike a device, an image without a label is called "image" even if its path is text.
  I.Label = V.value("label", "image");
  if (V.contains("load_status")) I.LoadStatus = FieldStatus(V.at("load_status"), FieldPath(Field, "load_status"));
  if (V.contains("start_status")) I.StartStatus = FieldStatus(V.at("start_status"), FieldPath(Field, "start_status"));
  if (V.contains("exit_data")) {
    if (!V.at("exit_data").is_string()) throw ScenarioFieldError(FieldPath(Field, "exit_data"), "expected a string");
    I.ExitData = StringToUtf16(V.at("exit_data").get<std::string>());
  }
  if (V.contains("effects")) {
    const std::string Effects = FieldPath(Field, "effects");
    for (size_t N = 0; N < Array(V.at("effects"), Effects, "effects").size(); ++N) {
      // Effects keep their array order, so a set and a later delete of one variable stay in that
      // sequence.
      I.Effects.push_back(EffectField(V.at("effects")[N], Item(Effects, N)));
    }
  }
  return I;
}

std::vector<DeclaredImage> ImagesField(const Json &V) {
  std::vector<DeclaredImage> Out;
  for (size_t I = 0; I < Array(V, "", "images").size(); ++I) Out.push_back(ImageField(V[I], Item("", I)));
  return Out;
}

// Looks for the HOB list GUID among the configuration table entries, which is how a boot with a
// published HOB list is told from one without.
bool HasHobList(Platform &P) {
  for (UINTN I = 0; I < P.SystemTable()->NumberOfTableEntries; ++I) {
    if (P.SystemTable()->ConfigurationTable[I].VendorGuid == gEfiHobListGuid) return true;
  }
  return false;
}

// Nothing reads this constant; its initializer registers the sections during static
// initialization. In each section the first callback parses and drops the result, so errors
// surface without a Platform, and the second parses the same JSON again and applies it. Both use
// the same field function and limits, so a change to the format reaches both.
[[maybe_unused]] const bool kRegistered = [] {
  RegisterBootSection("devices", BootSection{[](const Json &V) { DevicesField(V); },
                                             [](Platform &P, const Json &V) {
                                               // The whole list is parsed before the loop body
                                               // first runs, so an error in a late device throws
                                               // with none added.
                                               for (const DeclaredDevice &D : DevicesField(V)) P.Devices().Add(D);
                                             }});
  RegisterBootSection("images", BootSection{[](const Json &V) { ImagesField(V); },
                                            [](Platform &P, const Json &V) {
                                              for (const DeclaredImage &I : ImagesField(V)) {
                                                P.Images().Declare(I);
                                                // The path is printed from its bytes, so an image
                                                // given in hex also appears as text in the record.
                                                P.Record("platform", "image \"" + I.Label + "\" at " + DevicePathToText(I.Path),
                                                         {{"op", "image"}, {"label", I.Label}});
                                              }
                                            }});
  // The limit of 1000 is given to both callbacks and keeps the cast to int lossless.
  RegisterBootSection("pending_dispatches",
                      BootSection{[](const Json &V) { FieldNumber(V, "", 1000); },
                                  [](Platform &P, const Json &V) { P.PendingDispatches = static_cast<int>(FieldNumber(V, "", 1000)); }});
  // The HOB joins the list the platform already published (unless the boot has none).
  RegisterBootSection("memory_type_hob", BootSection{[](const Json &V) { MemoryTypesField(V); },
                                                     [](Platform &P, const Json &V) {
                                                       const std::vector<uint8_t> Hob = EncodeMemoryTypes(MemoryTypesField(V));
                                                       // The HOB must be added before the list is published
                                                       // again, so that the published list can include it.
                                                       P.Hobs().AddGuidHob(gEfiMemoryTypeInformationGuid, Hob);
                                                       if (HasHobList(P)) P.PublishHobList();
                                                       P.Record("platform", "MemoryTypeInformation HOB: " + DescribeMemoryTypes(Hob),
                                                                {{"op", "memory_type_hob"}});
                                                     }});
  RegisterBootSection("memory_type_statistics",
                      BootSection{[](const Json &V) { MemoryTypesField(V); },
                                  [](Platform &P, const Json &V) {
                                    const std::vector<uint8_t> Table = EncodeMemoryTypes(MemoryTypesField(V));
                                    // Table is destroyed when this callback ends, but a UEFI
                                    // configuration table entry holds a pointer that is read
                                    // later, so the entry gets the pointer from KeepBytes, not
                                    // Table's own. The GUID is the same one the HOB uses; only the
                                    // place differs.
                                    P.SetConfigurationTable(gEfiMemoryTypeInformationGuid, P.KeepBytes(Table));
                                    P.Record("platform", "memory type statistics table: " + DescribeMemoryTypes(Table),
                                             {{"op", "memory_type_statistics"}});
                                  }});
  return true;
}();

}  // namespace
}  // namespace sim
