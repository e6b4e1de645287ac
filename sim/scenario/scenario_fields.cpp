/*
 * Reads typed values out of one part of a scenario and reports bad ones as ScenarioFieldError,
 * with a path relative to that part. Key checks and plain numbers go to the shared scenario
 * readers through Relative, which translates their ScenarioError. Maps, statuses and booleans are
 * checked here, and the numbers inside them go back through FieldNumber. Nothing is kept between
 * calls.
 */
#include "sim/scenario/scenario_fields.h"

#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_values.h"

namespace sim {

std::string FieldPath(const std::string &Parent, const std::string &Child) {
  return Parent.empty() ? Child : Parent + "." + Child;
}

namespace {
// Runs one of the shared scenario readers and reports its error relative to the part, as a
// ScenarioFieldError ("path: what" becomes the field path and what was expected).
template <typename ReadFn>
auto Relative(ReadFn Read) {
  try {
    return Read();
  } catch (const ScenarioError &E) {
    const std::string Text = E.what();
    // Only the first ": " splits the text, so later ones stay in the description: "a.b: got x: y"
    // gives the field "a.b" and the expectation "got x: y".
    const size_t Colon = Text.find(": ");
    if (Colon == std::string::npos) throw ScenarioFieldError("", Text);
    throw ScenarioFieldError(Text.substr(0, Colon), Text.substr(Colon + 2));
  }
}
}  // namespace

void FieldOnlyKeys(const nlohmann::json &Value, const std::string &Field, const std::set<std::string> &Allowed) {
  Relative([&] { ScenarioOnlyKeys(Value, Field, Allowed); });
}

uint64_t FieldNumber(const nlohmann::json &Value, const std::string &Field, uint64_t Max) {
  return Relative([&] { return ScenarioNumber(Value, Field, Max); });
}

std::map<uint64_t, uint64_t> FieldNumberMap(const nlohmann::json &Value, const std::string &Field, uint64_t KeyMax,
                                            uint64_t ValueMax) {
  if (!Value.is_object()) throw ScenarioFieldError(Field, "expected an object of number: number");
  std::map<uint64_t, uint64_t> Out;
  for (const auto &[Key, Item] : Value.items()) {
    const std::string Where = FieldPath(Field, Key);
    // Wrapping the key as a JSON string sends it through the same parsing as a value. The keys
    // "16" and "0x10" both become 16, and the one iterated later overwrites the other.
    const uint64_t K = FieldNumber(nlohmann::json(Key), Where, KeyMax);
    Out[K] = FieldNumber(Item, Where, ValueMax);
  }
  return Out;
}

EFI_STATUS FieldStatus(const nlohmann::json &Value, const std::string &Field) {
  if (Value.is_string()) {
    if (auto Status = StatusFromName(Value.get<std::string>())) return *Status;
    // Only text starting with EFI_ is refused here; another string, such as "0x7", goes on to
    // FieldNumber.
    if (Value.get<std::string>().rfind("EFI_", 0) == 0) {
      throw ScenarioFieldError(Field, "unknown status name \"" + Value.get<std::string>() + "\"");
    }
  }
  return FieldNumber(Value, Field);
}

bool FieldBool(const nlohmann::json &Value, const std::string &Field) {
  if (!Value.is_boolean()) throw ScenarioFieldError(Field, "expected true or false");
  return Value.get<bool>();
}

}  // namespace sim
