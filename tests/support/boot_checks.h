// What every test that runs driver code in a boot of its own (sim::RunBootInChild,
// sim::RunScenario) checks of each boot, as DriverTest does for a test's own platform: no
// misuse was recorded and no image was left loaded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/boot_runner.h"

namespace sim::testing {

// The texts of the boot's misuse events.
inline std::vector<std::string> BootMisuses(const BootOutcome &Boot) {
  std::vector<std::string> Out;
  for (const TraceEvent &E : Boot.Events) {
    if (E.Kind == "misuse") Out.push_back(E.Text);
  }
  return Out;
}

inline void ExpectCleanBoot(const BootOutcome &Boot) {
  std::string Found;
  for (const std::string &M : BootMisuses(Boot)) Found += "  " + M + "\n";
  EXPECT_TRUE(Found.empty()) << "misuses:\n" << Found;
  EXPECT_EQ(Boot.ImagesLeaked, std::vector<std::string>{}) << "images loaded and never started or unloaded";
}

inline void ExpectCleanBoots(const std::vector<BootOutcome> &Boots) {
  for (const BootOutcome &Boot : Boots) ExpectCleanBoot(Boot);
}

}  // namespace sim::testing
