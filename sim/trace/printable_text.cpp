#include "sim/trace/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace sim {
namespace {

// Length of the valid UTF-8 sequence at Text[At], or 0 when the byte there starts none.
size_t Utf8Length(std::string_view Text, size_t At) {
  const auto B = [&](size_t I) { return static_cast<uint8_t>(Text[I]); };
  const uint8_t Lead = B(At);
  if (Lead < 0x80) return 1;
  size_t Length = 0;
  uint32_t Min = 0, Code = 0;
  if ((Lead & 0xE0) == 0xC0) {
    Length = 2, Min = 0x80, Code = Lead & 0x1F;
  } else if ((Lead & 0xF0) == 0xE0) {
    Length = 3, Min = 0x800, Code = Lead & 0x0F;
  } else if ((Lead & 0xF8) == 0xF0) {
    Length = 4, Min = 0x10000, Code = Lead & 0x07;
  } else {
    return 0;
  }
  if (At + Length > Text.size()) return 0;
  for (size_t I = 1; I < Length; ++I) {
    if ((B(At + I) & 0xC0) != 0x80) return 0;
    Code = (Code << 6) | (B(At + I) & 0x3F);
  }
  if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
  return Length;
}

std::string Escape(std::string_view Text, bool KeepNewLine) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    const uint8_t C = static_cast<uint8_t>(Text[I]);
    const size_t Length = Utf8Length(Text, I);
    if (Length > 1 || (Length == 1 && C >= 0x20 && C != 0x7F) || (C == '\n' && KeepNewLine)) {
      Out.append(Text.substr(I, Length));
      I += Length;
      continue;
    }
    if (C == '\n') {
      Out += "\\n";
    } else {
      char Buf[8];
      std::snprintf(Buf, sizeof(Buf), "\\x%02X", C);
      Out += Buf;
    }
    ++I;
  }
  return Out;
}

}  // namespace

std::string PrintableText(std::string_view Text) { return Escape(Text, true); }
std::string PrintableLine(std::string_view Text) { return Escape(Text, false); }

}  // namespace sim
