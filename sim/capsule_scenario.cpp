/*
 * Turns the capsule and build identifier fields of a scenario into raw capsule bytes and a value
 * in the driver's global. Each capsule description goes through OneCapsule, which reads a file or
 * has mkcapsule build the bytes. Input refused here ends in a ScenarioError that carries the
 * scenario's origin and the JSON path. An identifier has to pass ParseBuildId before
 * SetRunningBuildId, which relies on its length.
 */
#include "sim/capsule_scenario.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

#include "capsule_description.h"
#include "secure_flash/build_identifier.h"
#include "sim/named_keys.h"
#include "sim/scenario.h"
#include "sim/scenario_files.h"

namespace sim {
namespace {

[[noreturn]] void Fail(const std::string &Path, const std::string &What) {
  throw ScenarioError(ScenarioOrigin() + ": " + Path + ": " + What);
}

ScenarioCapsule OneCapsule(const nlohmann::json &V, const std::string &Path) {
  if (!V.is_object()) Fail(Path, "expected {\"file\": ...} or {\"build\": {...}}");
  for (const auto &[Key, Value] : V.items()) {
    if (Key != "file" && Key != "build" && Key != "comment") Fail(Path + "." + Key, "unknown field (expected one of: build, comment, file)");
  }
  // Equal answers mean both fields or neither, so one comparison refuses both cases.
  if (V.contains("file") == V.contains("build")) Fail(Path, "expected exactly one of \"file\" and \"build\"");
  ScenarioCapsule Out;
  if (V.contains("file")) {
    if (!V.at("file").is_string()) Fail(Path + ".file", "expected a file name");
    const std::string Name = V.at("file").get<std::string>();
    std::ifstream In(ResolveScenarioPath(ScenarioBaseDirectory(), Name), std::ios::binary);
    if (!In) Fail(Path + ".file", "cannot read the capsule file " + Name);
    Out.Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    Out.Source = Name;
    return Out;
  }
  const std::string BaseDir = ScenarioBaseDirectory();
  // Only the field "key" is looked up by name; a value under another field is a PEM file, found
  // relative to the scenario's directory.
  auto Keys = [&](const std::string &Field, const std::string &Value) {
    return Field == "key" ? NamedKey(Value) : mkcapsule::RsaKey::FromPemFile(ResolveScenarioPath(BaseDir, Value));
  };
  try {
    Out.Bytes = mkcapsule::BuildCapsule(mkcapsule::ParseCapsuleDescription(V.at("build"), Keys, Path + ".build")).Bytes;
  } catch (const mkcapsule::DescriptionError &E) {
    // The parser was already given the path as its prefix, so only the origin is added here; other
    // exceptions get the path from Fail below.
    throw ScenarioError(ScenarioOrigin() + ": " + E.what());
  } catch (const std::exception &E) {
    Fail(Path + ".build", E.what());
  }
  Out.Source = "built from the scenario";
  return Out;
}

}  // namespace

std::vector<ScenarioCapsule> ParseScenarioCapsules(const nlohmann::json &Value, const std::string &Path) {
  std::vector<ScenarioCapsule> Out;
  if (Value.is_array()) {
    // The index goes into the path, so a bad second entry of "capsule" is reported at capsule[1].
    // An empty array gives an empty list.
    for (size_t I = 0; I < Value.size(); ++I) Out.push_back(OneCapsule(Value[I], Path + "[" + std::to_string(I) + "]"));
  } else {
    Out.push_back(OneCapsule(Value, Path));
  }
  return Out;
}

std::string ParseBuildId(const nlohmann::json &Value, const std::string &Path) {
  // A value that is no string becomes empty and fails the length check, so both mistakes share one
  // message.
  const std::string Id = Value.is_string() ? Value.get<std::string>() : "";
  const bool Ok = Id.size() == 8 && std::all_of(Id.begin(), Id.end(), [](char C) {
                    return std::isalnum(static_cast<unsigned char>(C)) != 0;
                  });
  if (!Ok) Fail(Path, "expected eight letters or digits, like \"K4MZA52W\"");
  return Id;
}

// Id must hold at least eight bytes, since exactly eight are copied. The ninth position gets a
// space, not a terminator.
void SetRunningBuildId(const std::string &Id) {
  std::memcpy(mFirmwareBuildId, Id.data(), 8);
  mFirmwareBuildId[8] = ' ';
}

}  // namespace sim
