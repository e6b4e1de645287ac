/*
 * Reads typed values out of one part of a scenario, doing the checks and the number parsing itself
 * and throwing ScenarioFieldError on the first problem. FieldNumber is the base of the group: map
 * keys, map values and statuses not given by name all end there. FieldPath builds the dotted names
 * used for nested errors.
 */
#include "sim/scenario_fields.h"

#include "sim/platform.h"

namespace sim {

std::string FieldPath(const std::string &Parent, const std::string &Child) {
  return Parent.empty() ? Child : Parent + "." + Child;
}

void FieldOnlyKeys(const nlohmann::json &Value, const std::string &Field, const std::set<std::string> &Allowed) {
  if (!Value.is_object()) throw ScenarioFieldError(Field, "expected an object");
  for (const auto &[Key, Item] : Value.items()) {
    if (Allowed.count(Key) != 0) continue;
    std::string List;
    // The set is sorted, so the list is alphabetical: for "status" and "comment" it reads
    // "comment, status".
    for (const std::string &A : Allowed) List += (List.empty() ? "" : ", ") + A;
    throw ScenarioFieldError(FieldPath(Field, Key), "unknown field (expected one of: " + List + ")");
  }
}

uint64_t FieldNumber(const nlohmann::json &Value, const std::string &Field, uint64_t Max) {
  uint64_t N = 0;
  // A non-negative value may be held as a signed integer, so both kinds are accepted. Fractions
  // and negative numbers fall through to the last error.
  if (Value.is_number_unsigned() || (Value.is_number_integer() && Value.get<int64_t>() >= 0)) {
    N = Value.get<uint64_t>();
  } else if (Value.is_string()) {
    const std::string S = Value.get<std::string>();
    size_t Used = 0;
    try {
      // Base 0 lets the prefix choose the base: "0x46" gives 70 and "46" gives 46. Used receives
      // the number of characters read.
      N = std::stoull(S, &Used, 0);
    } catch (...) {
      Used = 0;
    }
    // For "12ab" Used is 2 and the size 4, so trailing text is refused. The empty string needs its
    // own test, since Used and the size are then both 0. The leading minus is tested because
    // stoull accepts "-1" and wraps it to the largest value.
    if (S.empty() || S[0] == '-' || Used != S.size()) {
      throw ScenarioFieldError(Field, "expected a number (decimal or 0x hex), got \"" + S + "\"");
    }
  } else {
    throw ScenarioFieldError(Field, "expected a number (decimal or 0x hex string)");
  }
  if (N > Max) throw ScenarioFieldError(Field, "expected a number of at most " + std::to_string(Max));
  return N;
}

std::map<uint64_t, uint64_t> FieldNumberMap(const nlohmann::json &Value, const std::string &Field, uint64_t KeyMax,
                                            uint64_t ValueMax) {
  if (!Value.is_object()) throw ScenarioFieldError(Field, "expected an object of number: number");
  std::map<uint64_t, uint64_t> Out;
  for (const auto &[Key, Item] : Value.items()) {
    const std::string Where = FieldPath(Field, Key);
    // The key becomes a JSON string so that FieldNumber can parse it; keys that spell the same
    // number share one entry, and the later one wins.
    const uint64_t K = FieldNumber(nlohmann::json(Key), Where, KeyMax);
    Out[K] = FieldNumber(Item, Where, ValueMax);
  }
  return Out;
}

EFI_STATUS FieldStatus(const nlohmann::json &Value, const std::string &Field) {
  if (Value.is_string()) {
    if (auto Status = StatusFromName(Value.get<std::string>())) return *Status;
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
