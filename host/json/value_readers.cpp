/*
 * Turns JSON values and plain text into numbers, bytes and GUIDs, and refuses objects with keys
 * the caller did not list. The functions keep no state and do not depend on each other. Three of
 * them report bad input as a ValueError that starts with the caller's Path, so that the message
 * points at the field; the GUID parser takes no path and reports refused text as nullopt.
 */
#include "host/json/value_readers.h"

#include <cctype>
#include <cstdio>

namespace jsonvalues {

void OnlyKeys(const nlohmann::json &Obj, const std::string &Path, const std::set<std::string> &Allowed) {
  if (!Obj.is_object()) throw ValueError(Path, "expected an object");
  if (Allowed.count("comment") != 0 && Obj.contains("comment") && !Obj.at("comment").is_string()) {
    throw ValueError(Path.empty() ? "comment" : Path + ".comment", "expected a string (a comment is text)");
  }
  for (const auto &[Key, Value] : Obj.items()) {
    if (Allowed.count(Key) != 0) continue;
    std::string List;
    for (const auto &A : Allowed) List += (List.empty() ? "" : ", ") + A;
    throw ValueError(Path.empty() ? Key : Path + "." + Key, "unknown field (expected one of: " + List + ")");
  }
}

uint64_t ReadNumber(const nlohmann::json &V, const std::string &Path, uint64_t Max) {
  uint64_t N = 0;
  // A negative or fractional JSON number matches neither this branch nor the string one and ends
  // in the last error.
  if (V.is_number_unsigned() || (V.is_number_integer() && V.get<int64_t>() >= 0)) {
    N = V.get<uint64_t>();
  } else if (V.is_string()) {
    const std::string S = V.get<std::string>();
    size_t Used = 0;
    try {
      // Used receives the count of characters consumed: "12kb" gives N = 12 but Used = 2, not the
      // length 4, so the text is refused below.
      N = std::stoull(S, &Used, 0);
    } catch (...) {
      // Text without digits or beyond 64 bits throws; 0 never equals the length of a non-empty
      // text, so the same check refuses it.
      Used = 0;
    }
    // std::stoull would take "-1" as the largest number and skip leading spaces.
    if (S.empty() || !std::isdigit(static_cast<unsigned char>(S[0])) || Used != S.size()) {
      throw ValueError(Path, "expected a number (decimal or 0x hex), got \"" + S + "\"");
    }
  } else {
    throw ValueError(Path, "expected a number (decimal or 0x hex string)");
  }
  if (N > Max) throw ValueError(Path, "expected a number of at most " + std::to_string(Max));
  return N;
}

std::vector<uint8_t> ReadHex(const std::string &Text, const std::string &Path) {
  // The digit's value, or -1: a plain test, as this runs once per byte of megabyte variables.
  const auto Digit = [](unsigned char C) {
    if (C >= '0' && C <= '9') return C - '0';
    // Setting bit 0x20 folds upper case to lower: 'A' (0x41) becomes 'a' (0x61), which gives 10.
    const unsigned char L = C | 0x20;
    return L >= 'a' && L <= 'f' ? L - 'a' + 10 : -1;
  };
  std::vector<uint8_t> Out;
  Out.reserve(Text.size() / 2);
  // The first digit of a pair while it waits for its second, else -1. It outlives separators, so
  // "1:F" gives 0x1F just as "1F" does.
  int High = -1;
  for (char C : Text) {
    if (C == ' ' || C == '\n' || C == ':' || C == '-') continue;
    const int D = Digit(static_cast<unsigned char>(C));
    if (D < 0) {
      const unsigned char B = static_cast<unsigned char>(C);
      char Shown[8];
      std::snprintf(Shown, sizeof(Shown), B >= 0x20 && B < 0x7F ? "'%c'" : "byte 0x%02X", B);
      throw ValueError(Path, std::string("not a hex digit: ") + Shown);
    }
    if (High < 0) {
      High = D;
    } else {
      Out.push_back(static_cast<uint8_t>(High << 4 | D));
      High = -1;
    }
  }
  if (High >= 0) throw ValueError(Path, "expected an even number of hex digits");
  return Out;
}

std::optional<EFI_GUID> ParseGuidText(const std::string &Input) {
  std::string Text = Input;
  // 38 is the 36 characters of the text plus both braces; a single brace leaves 37 and is refused.
  if (Text.size() == 38 && Text.front() == '{' && Text.back() == '}') Text = Text.substr(1, 36);
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') return std::nullopt;
  std::string Hex;
  for (char C : Text) {
    if (C == '-') continue;
    // std::stoul would stop at a bad character and return the digits before it without an error.
    if (!std::isxdigit(static_cast<unsigned char>(C))) return std::nullopt;
    Hex += C;
  }
  EFI_GUID G{};
  G.Data1 = static_cast<UINT32>(std::stoul(Hex.substr(0, 8), nullptr, 16));
  G.Data2 = static_cast<UINT16>(std::stoul(Hex.substr(8, 4), nullptr, 16));
  G.Data3 = static_cast<UINT16>(std::stoul(Hex.substr(12, 4), nullptr, 16));
  for (size_t I = 0; I < 8; ++I) G.Data4[I] = static_cast<UINT8>(std::stoul(Hex.substr(16 + 2 * I, 2), nullptr, 16));
  return G;
}

}  // namespace jsonvalues
