#include "sim/scenario/capsule_scenario.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/capsule/capsule_description.h"
#include "platform_guids.h"
#include "secure_flash/build_identifier.h"
#include "sim/emulation/call_driver.h"
#include "sim/report/capsule_checks.h"
#include "sim/siblings/named_keys.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_fields.h"
#include "sim/scenario/scenario_files.h"

namespace sim {
namespace {

ScenarioCapsule OneCapsule(const nlohmann::json &V, const std::string &Field, bool Build) {
  FieldOnlyKeys(V, Field, {"file", "build", "comment"});
  if (V.contains("file") == V.contains("build")) throw ScenarioFieldError(Field, "expected exactly one of \"file\" and \"build\"");
  ScenarioCapsule Out;
  if (V.contains("file")) {
    if (!V.at("file").is_string()) throw ScenarioFieldError(FieldPath(Field, "file"), "expected a file name");
    const std::string Name = V.at("file").get<std::string>();
    std::ifstream In(ResolveScenarioPath(ScenarioBaseDirectory(), Name), std::ios::binary);
    if (!In) throw ScenarioFieldError(FieldPath(Field, "file"), "cannot read the capsule file " + Name);
    if (Build) Out.Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    Out.Source = Name;
    return Out;
  }
  const std::string BaseDir = ScenarioBaseDirectory();
  auto Keys = [&](const std::string &KeyField, const std::string &Value) {
    return KeyField == "key" ? NamedKey(Value) : mkcapsule::RsaKey::FromPemFile(ResolveScenarioPath(BaseDir, Value));
  };
  const std::string BuildField = FieldPath(Field, "build");
  try {
    const mkcapsule::CapsuleLayout Layout = mkcapsule::ParseCapsuleDescription(V.at("build"), Keys, BuildField);
    if (Build) Out.Bytes = mkcapsule::BuildCapsule(Layout).Bytes;
  } catch (const mkcapsule::DescriptionError &E) {
    const std::string What = E.what();
    const size_t Colon = What.find(": ");
    throw ScenarioFieldError(What.substr(0, Colon), Colon == std::string::npos ? What : What.substr(Colon + 2));
  } catch (const std::exception &E) {
    throw ScenarioFieldError(BuildField, E.what());
  }
  Out.Source = "built from the scenario";
  return Out;
}

std::string ReadBuildId(const nlohmann::json &Value) {
  const std::string Id = Value.is_string() ? Value.get<std::string>() : "";
  const bool Ok = Id.size() == 8 && std::all_of(Id.begin(), Id.end(), [](char C) {
                    return std::isalnum(static_cast<unsigned char>(C)) != 0;
                  });
  if (!Ok) throw ScenarioFieldError("", "expected eight letters or digits, like \"K4MZA52W\"");
  return Id;
}

bool HobListPublished(Platform &P) {
  const EFI_SYSTEM_TABLE *St = P.SystemTable();
  for (UINTN I = 0; I < St->NumberOfTableEntries; ++I) {
    if (St->ConfigurationTable[I].VendorGuid == gEfiHobListGuid) return true;
  }
  return false;
}

std::string HexAddress(const void *Address) {
  char Buf[24];
  std::snprintf(Buf, sizeof(Buf), "0x%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Address)));
  return Buf;
}

void ApplyCapsules(Platform &P, const nlohmann::json &Value) {
  WatchCapsuleChecks(P);
  for (const ScenarioCapsule &Capsule : ReadScenarioCapsules(Value, true)) {
    const uint8_t *Base = P.Hobs().AddCapsule(Capsule.Bytes);
    P.Record("capsule", "capsule in memory at " + HexAddress(Base) + ", " + std::to_string(Capsule.Bytes.size()) +
                            " bytes (" + Capsule.Source + ")",
             {{"op", "capsule_hob"}, {"base", reinterpret_cast<uint64_t>(Base)}, {"length", Capsule.Bytes.size()}});
  }
  if (HobListPublished(P)) P.PublishHobList();
}

const bool kRegistered = [] {
  RegisterBootField("capsule", {[](const nlohmann::json &V, const std::string &) { ReadScenarioCapsules(V, false); },
                                ApplyCapsules});
  RegisterBootField("build_id", {[](const nlohmann::json &V, const std::string &) { ReadBuildId(V); },
                                   [](Platform &P, const nlohmann::json &V) {
                                     SetRunningBuildId(ReadBuildId(V));
                                     P.Record("capsule", "running firmware build " + V.get<std::string>(),
                                              {{"op", "build_id"}, {"build_id", V.get<std::string>()}});
                                   }});
  return true;
}();

}  // namespace

std::vector<ScenarioCapsule> ReadScenarioCapsules(const nlohmann::json &Value, bool Build) {
  std::vector<ScenarioCapsule> Out;
  if (Value.is_array()) {
    for (size_t I = 0; I < Value.size(); ++I) Out.push_back(OneCapsule(Value[I], "[" + std::to_string(I) + "]", Build));
  } else {
    Out.push_back(OneCapsule(Value, "", Build));
  }
  return Out;
}

void SetRunningBuildId(const std::string &Id) {
  std::memcpy(SIM_DRIVER_GLOBAL(mFirmwareBuildId), Id.data(), 8);
  SIM_DRIVER_GLOBAL(mFirmwareBuildId)[8] = ' ';
}

}  // namespace sim
