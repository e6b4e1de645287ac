// The scenario parser over any bytes: a file either becomes a scenario or is refused with a
// ScenarioError naming the field; any other exception, a crash or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/scenario/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char *>(Data), Size);
  try {
    sim::ParseScenario(sim::ReadScenarioJson(Text, "fuzz.json"), "fuzz.json");
  } catch (const sim::ScenarioError &) {
  }
  return 0;
}
