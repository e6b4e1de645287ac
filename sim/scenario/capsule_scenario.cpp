#include "sim/scenario/capsule_scenario.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>

#include "host/capsule/capsule_description.h"
#include "host/files/bounded_file.h"
#include "platform_guids.h"
#include "secure_flash/build_identifier.h"
#include "sim/emulation/call_driver.h"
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
    const std::string Path = ResolveScenarioPath(ScenarioBaseDirectory(), Name);
    std::error_code Error;
    const auto Status = std::filesystem::status(Path, Error);
    if (!Error && std::filesystem::is_directory(Status)) {
      throw ScenarioFieldError(FieldPath(Field, "file"), "expected a capsule file, " + Name + " is a directory");
    }
    try {
      Out.Bytes = files::ReadBoundedBytes(Path, mkcapsule::kMaxCapsuleBytes, "a capsule");
    } catch (const files::FileError &E) {
      throw ScenarioFieldError(FieldPath(Field, "file"), Name + ": " + E.Why);
    }
    if (!Build) Out.Bytes.clear();
    Out.Source = Name;
    return Out;
  }
  auto Keys = [&](const std::string &KeyField, const std::string &Value) {
    return KeyField == "key" ? NamedKey(Value) : ReadScenarioKeyFile(Value);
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
  // A value that is not a string becomes empty and so fails the length test. The length of eight
  // matters because SetRunningBuildId copies exactly that many bytes.
  const std::string Id = Value.is_string() ? Value.get<std::string>() : "";
  const bool Ok = Id.size() == 8 && std::all_of(Id.begin(), Id.end(), [](char C) {
                    return std::isalnum(static_cast<unsigned char>(C)) != 0;
                  });
  if (!Ok) throw ScenarioFieldError("", "expected eight letters or digits, like \"K4MZA52W\"");
  return Id;
}

// Searches the configuration table, so that ApplyCapsules does not publish a list the boot
// withheld with "hob_list": false.
bool HobListPublished(Platform &P) {
  const EFI_SYSTEM_TABLE *St = P.SystemTable();
  for (UINTN I = 0; I < St->NumberOfTableEntries; ++I) {
    if (St->ConfigurationTable[I].VendorGuid == gEfiHobListGuid) return true;
  }
  return false;
}

// Capsules are read or built once, when the file is read, so that a file too large or a
// description that cannot be built stops the scenario before anything runs; the boots (forked
// from the process that read the file) find them here. Keyed by the scenario's directory and
// the field's text.
std::map<std::string, std::vector<ScenarioCapsule>> &Prepared() {
  static std::map<std::string, std::vector<ScenarioCapsule>> Capsules;
  return Capsules;
}
// The directory is part of the key because the same relative file name means different files in
// different directories.
std::string PreparedKey(const nlohmann::json &Value) { return ScenarioBaseDirectory() + "\n" + Value.dump(); }

void PrepareCapsules(const nlohmann::json &Value) {
  const std::string Key = PreparedKey(Value);
  if (Prepared().count(Key) != 0) return;
  // Read before anything is stored, so a failure that throws leaves no entry behind.
  std::vector<ScenarioCapsule> Capsules = ReadScenarioCapsules(Value, true);
  if (Prepared().size() >= 8) Prepared().clear();  // a process that reads many scenarios keeps a few
  Prepared()[Key] = std::move(Capsules);
}

void ApplyCapsules(Platform &P, const nlohmann::json &Value) {
  PrepareCapsules(Value);
  const std::vector<ScenarioCapsule> &Capsules = Prepared().at(PreparedKey(Value));
  for (size_t I = 0; I < Capsules.size(); ++I) {
    const ScenarioCapsule &Capsule = Capsules[I];
    P.Hobs().AddCapsule(Capsule.Bytes);
    // Where the bytes lie is host memory, different on every run: the report names the capsule
    // by its place in the HOB list instead.
    P.Record("capsule", "capsule " + std::to_string(I + 1) + " in memory, " + std::to_string(Capsule.Bytes.size()) +
                            " bytes (" + Capsule.Source + ")",
             {{"op", "capsule_hob"}, {"index", I}, {"length", Capsule.Bytes.size()}});
  }
  if (HobListPublished(P)) P.PublishHobList();
}

// Exists for its initializer, which registers both fields during static initialization, before a
// scenario is parsed; the value itself is not read.
const bool kRegistered = [] {
  RegisterBootField("capsule", {[](const nlohmann::json &V, const std::string &) { PrepareCapsules(V); }, ApplyCapsules});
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
  if (!Value.is_array()) {
    Out.push_back(OneCapsule(Value, "", Build));
    return Out;
  }
  if (Value.size() > kScenarioMaxCapsules) {
    throw ScenarioFieldError("", "at most " + std::to_string(kScenarioMaxCapsules) + " capsules in one boot, got " +
                                     std::to_string(Value.size()));
  }
  size_t Total = 0;
  for (size_t I = 0; I < Value.size(); ++I) {
    Out.push_back(OneCapsule(Value[I], "[" + std::to_string(I) + "]", Build));
    Total += Out.back().Bytes.size();
    if (Total > kScenarioMaxCapsuleBytesPerBoot) {
      throw ScenarioFieldError("[" + std::to_string(I) + "]", "the capsules of one boot come to more than " +
                                                                  std::to_string(kScenarioMaxCapsuleBytesPerBoot >> 20) +
                                                                  " MiB together");
    }
  }
  return Out;
}

// Id must hold at least eight characters, since eight bytes are copied without a length check
// here. The ninth position becomes a space, not a terminator.
void SetRunningBuildId(const std::string &Id) {
  std::memcpy(SIM_DRIVER_GLOBAL(mFirmwareBuildId), Id.data(), 8);
  SIM_DRIVER_GLOBAL(mFirmwareBuildId)[8] = ' ';
}

}  // namespace sim
