#include "sim/scenario_fields.h"

#include "sim/guid_names.h"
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
    for (const std::string &A : Allowed) List += (List.empty() ? "" : ", ") + A;
    throw ScenarioFieldError(FieldPath(Field, Key), "unknown field (expected one of: " + List + ")");
  }
}

uint64_t FieldNumber(const nlohmann::json &Value, const std::string &Field, uint64_t Max) {
  uint64_t N = 0;
  if (Value.is_number_unsigned() || (Value.is_number_integer() && Value.get<int64_t>() >= 0)) {
    N = Value.get<uint64_t>();
  } else if (Value.is_string()) {
    const std::string S = Value.get<std::string>();
    size_t Used = 0;
    try {
      N = std::stoull(S, &Used, 0);
    } catch (...) {
      Used = 0;
    }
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

std::vector<uint8_t> FieldData(const nlohmann::json &Value, const std::string &Field) {
  static const char *const kForms[] = {"hex", "bytes", "u8", "u16", "u32", "u64", "utf16"};
  std::vector<uint8_t> Out;
  int Forms = 0;
  for (const std::string Form : kForms) {
    if (!Value.is_object() || !Value.contains(Form)) continue;
    ++Forms;
    const nlohmann::json &V = Value.at(Form);
    const std::string Where = FieldPath(Field, Form);
    if (Form == "hex") {
      if (!V.is_string()) throw ScenarioFieldError(Where, "expected a string of hex digit pairs");
      std::string Digits;
      for (char C : V.get<std::string>()) {
        if (C == ' ' || C == '\n' || C == ':' || C == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(C))) throw ScenarioFieldError(Where, std::string("not a hex digit: '") + C + "'");
        Digits += C;
      }
      if (Digits.size() % 2 != 0) throw ScenarioFieldError(Where, "expected an even number of hex digits");
      for (size_t I = 0; I < Digits.size(); I += 2) Out.push_back(static_cast<uint8_t>(std::stoul(Digits.substr(I, 2), nullptr, 16)));
    } else if (Form == "utf16") {
      if (!V.is_string()) throw ScenarioFieldError(Where, "expected a string");
      for (unsigned char C : V.get<std::string>()) Out.insert(Out.end(), {C, 0});
      Out.insert(Out.end(), {0, 0});
    } else {
      const unsigned Width = Form == "bytes" || Form == "u8" ? 1 : Form == "u16" ? 2 : Form == "u32" ? 4 : 8;
      if (!V.is_array()) throw ScenarioFieldError(Where, "expected an array of numbers");
      const uint64_t Max = Width == 8 ? ~0ULL : (1ULL << (8 * Width)) - 1;
      for (size_t I = 0; I < V.size(); ++I) {
        const uint64_t N = FieldNumber(V[I], Where + "[" + std::to_string(I) + "]", Max);
        for (unsigned B = 0; B < Width; ++B) Out.push_back(static_cast<uint8_t>(N >> (8 * B)));
      }
    }
  }
  if (Forms > 1) throw ScenarioFieldError(Field, "give the data in one form only (hex, bytes, u8, u16, u32, u64 or utf16)");
  return Out;
}

EFI_GUID FieldGuid(const nlohmann::json &Value, const std::string &Field) {
  if (!Value.is_string()) throw ScenarioFieldError(Field, "expected a GUID name or a GUID text 8-4-4-4-12");
  auto G = GuidFromNameOrText(Value.get<std::string>());
  if (!G) throw ScenarioFieldError(Field, "unknown GUID name or malformed GUID \"" + Value.get<std::string>() + "\"");
  return *G;
}

}  // namespace sim
