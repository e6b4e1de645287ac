// Boots run in forked children: a reset or a crash ends one boot, and only non-volatile
// variables reach the next.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/platform_variables.h"
#include "sim/boot_runner.h"
#include "sim/firmware/platform.h"

namespace sim {
namespace {

TEST(BootRunnerTest, NonVolatileVariablesAndResetsCarryAcrossBoots) {
  Scenario S;
  S.Boots.resize(2);
  int Boot = 0;
  const auto Outcomes = RunScenario(S, [&Boot](Platform &P, const ScenarioBoot &) {
    // Each child starts from the parent's copy, so Boot is 0 in both children.
    const UINT8 One = 1;
    if (P.Variables().Find(u"Seen", gPlatformVariableGuid) == nullptr) {
      P.RuntimeServices()->SetVariable(u"Seen", &gPlatformVariableGuid, 3, 1, &One);
      P.RuntimeServices()->SetVariable(u"Gone", &gPlatformVariableGuid, 2, 1, &One);
      P.RuntimeServices()->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    }
    EXPECT_EQ(P.Variables().Find(u"Gone", gPlatformVariableGuid), nullptr);
    ++Boot;
  });
  ASSERT_EQ(Outcomes.size(), 2u);
  EXPECT_TRUE(Outcomes[0].Reset);
  EXPECT_EQ(Outcomes[0].End, "reset: EfiResetWarm");
  EXPECT_EQ(Outcomes[0].NonVolatileWrites, 1u);
  EXPECT_EQ(Outcomes[1].End, "completed");
  EXPECT_EQ(Boot, 0);
}

TEST(BootRunnerTest, ACrashEndsTheBootWithAReport) {
  Scenario S;
  S.Boots.resize(2);
  const auto Outcomes = RunScenario(S, [](Platform &, const ScenarioBoot &) { std::abort(); });
  ASSERT_EQ(Outcomes.size(), 1u);
  EXPECT_TRUE(Outcomes[0].Crashed);
  EXPECT_EQ(Outcomes[0].End.rfind("crashed: signal 6", 0), 0u) << Outcomes[0].End;
}

}  // namespace
}  // namespace sim
