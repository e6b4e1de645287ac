/*
 * Formats values and simulated times for trace text, and records device and misuse events with the
 * device's name in their data.
 */
#include "sim/devices/device_events.h"

#include <cstdio>


namespace sim {

std::string HexValue(uint64_t Value, int Digits) {
  char Buf[32];
  // Digits is a minimum width: 0x1234 with 2 digits still prints as 0x1234.
  std::snprintf(Buf, sizeof(Buf), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Buf;
}

std::string DurationText(uint64_t Us) {
  char Buf[32];
  if (Us < 1000) {
    std::snprintf(Buf, sizeof(Buf), "%llu us", static_cast<unsigned long long>(Us));
  } else if (Us < 1000000) {
    std::snprintf(Buf, sizeof(Buf), "%.1f ms", static_cast<double>(Us) / 1e3);
  } else {
    std::snprintf(Buf, sizeof(Buf), "%.2f s", static_cast<double>(Us) / 1e6);
  }
  return Buf;
}

void RecordDevice(HardwareContext &P, const std::string &Device, const std::string &Op, const std::string &Text,
                  nlohmann::json Data) {
  // Set last, so these two replace any "op" or "device" the caller put in Data.
  Data["op"] = Op;
  Data["device"] = Device;
  P.Record("device", Text, std::move(Data));
}

void RecordMisuse(HardwareContext &P, const std::string &Device, const std::string &Text) {
  P.Record("misuse", Device + ": " + Text, {{"op", "hardware"}, {"device", Device}});
}

}  // namespace sim
