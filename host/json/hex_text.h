// A number as the tools, the reports and their error messages print it: "0x1F".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace jsonvalues {

inline std::string HexText(uint64_t Value) {
  char Buf[24];
  std::snprintf(Buf, sizeof(Buf), "0x%llX", static_cast<unsigned long long>(Value));
  return Buf;
}

}  // namespace jsonvalues
