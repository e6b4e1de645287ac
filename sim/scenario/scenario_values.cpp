#include "sim/scenario/scenario_values.h"

#include "host/json/value_readers.h"
#include "sim/trace/guid_names.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"

namespace sim {
namespace {
// Callers rely on this not returning: ScenarioGuid dereferences its optional right after the
// check.
[[noreturn]] void Fail(const std::string &Path, const std::string &What) { throw ScenarioError(Path + ": " + What); }

// Runs one of the readers shared with the capsule descriptions; its error becomes a
// ScenarioError with the same text.
template <typename ReadFn>
auto Shared(ReadFn Read) {
  try {
    return Read();
  } catch (const jsonvalues::ValueError &E) {
    throw ScenarioError(E.what());
  }
}
}  // namespace

void ScenarioOnlyKeys(const nlohmann::json &Obj, const std::string &Path, std::set<std::string> Allowed) {
  // Allowed is taken by value, so the added key does not reach the caller's set.
  Allowed.insert("comment");
  Shared([&] { jsonvalues::OnlyKeys(Obj, Path, Allowed); });
}

uint64_t ScenarioNumber(const nlohmann::json &V, const std::string &Path, uint64_t Max) {
  return Shared([&] { return jsonvalues::ReadNumber(V, Path, Max); });
}

EFI_STATUS ScenarioStatus(const nlohmann::json &V, const std::string &Path) {
  if (V.is_string() && V.get<std::string>().rfind("EFI_", 0) == 0) {
    // A name is matched by printing each listed status and comparing the text. A status outside
    // this list cannot be given by name, but its number is still accepted below.
    for (EFI_STATUS S : {EFI_SUCCESS, EFI_LOAD_ERROR, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED, EFI_BAD_BUFFER_SIZE,
                         EFI_BUFFER_TOO_SMALL, EFI_NOT_READY, EFI_DEVICE_ERROR, EFI_WRITE_PROTECTED, EFI_OUT_OF_RESOURCES,
                         EFI_NOT_FOUND, EFI_ACCESS_DENIED, EFI_TIMEOUT, EFI_ALREADY_STARTED, EFI_ABORTED,
                         EFI_SECURITY_VIOLATION, EFI_CRC_ERROR}) {
      if (StatusName(S) == V.get<std::string>()) return S;
    }
    Fail(Path, "unknown status \"" + V.get<std::string>() + "\"");
  }
  // Other JSON types are refused here so that the message mentions status names, which the number
  // reader's error would not be about.
  if (!V.is_number() && !V.is_string()) Fail(Path, "expected a status name (EFI_SUCCESS, EFI_DEVICE_ERROR, ...) or a number");
  return ScenarioNumber(V, Path);
}

EFI_GUID ScenarioGuid(const nlohmann::json &V, const std::string &Path) {
  if (!V.is_string()) Fail(Path, "expected a GUID name or a GUID text 8-4-4-4-12");
  auto G = GuidFromNameOrText(V.get<std::string>());
  if (!G) Fail(Path, "unknown GUID name or malformed GUID \"" + V.get<std::string>() + "\"");
  return *G;
}

bool ScenarioBool(const nlohmann::json &V, const std::string &Path) {
  if (!V.is_boolean()) Fail(Path, "expected true or false");
  return V.get<bool>();
}

std::string ScenarioString(const nlohmann::json &V, const std::string &Path) {
  if (!V.is_string()) Fail(Path, "expected a string");
  return V.get<std::string>();
}

std::vector<uint8_t> ScenarioData(const nlohmann::json &Obj, const std::string &Path) {
  static const char *const kForms[] = {"hex", "bytes", "u8", "u16", "u32", "u64", "utf16"};
  std::vector<uint8_t> Out;
  int Forms = 0;
  // Form is a std::string, so the comparisons below compare text and not pointers.
  for (const std::string Form : kForms) {
    if (!Obj.is_object() || !Obj.contains(Form)) continue;
    ++Forms;
    const nlohmann::json &V = Obj.at(Form);
    const std::string Where = Path + "." + Form;
    if (Form == "hex") {
      const std::vector<uint8_t> Bytes = Shared([&] { return jsonvalues::ReadHex(ScenarioString(V, Where), Where); });
      Out.insert(Out.end(), Bytes.begin(), Bytes.end());
    } else if (Form == "utf16") {
      // Each UTF-16 unit is stored low byte first, and the terminator is added even for an empty
      // string: "A" gives 41 00 00 00.
      for (char16_t C : StringToUtf16(ScenarioString(V, Where))) {
        Out.insert(Out.end(), {static_cast<uint8_t>(C), static_cast<uint8_t>(C >> 8)});
      }
      Out.insert(Out.end(), {0, 0});
    } else {
      const unsigned Width = Form == "bytes" || Form == "u8" ? 1 : Form == "u16" ? 2 : Form == "u32" ? 4 : 8;
      if (!V.is_array()) Fail(Where, "expected an array of numbers");
      // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. For u16 the
      // limit is (1 << 16) - 1 = 65535.
      const uint64_t Max = Width == 8 ? ~0ULL : (1ULL << (8 * Width)) - 1;
      for (size_t I = 0; I < V.size(); ++I) {
        const uint64_t N = ScenarioNumber(V[I], Where + "[" + std::to_string(I) + "]", Max);
        // The low byte goes first: 0x1234 under "u16" appends 34 12.
        for (unsigned B = 0; B < Width; ++B) Out.push_back(static_cast<uint8_t>(N >> (8 * B)));
      }
    }
  }
  // Checked after the loop, so a malformed value in any of the forms is reported before the clash.
  // "bytes" and "u8" count as two forms although they read alike.
  if (Forms > 1) Fail(Path, "give the data in one form only (hex, bytes, u8, u16, u32, u64 or utf16)");
  return Out;
}

}  // namespace sim
