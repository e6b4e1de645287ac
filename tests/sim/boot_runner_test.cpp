// Boots run in forked children: a reset or a crash ends one boot, and only non-volatile
// variables reach the next.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/platform_variables.h"
#include "sim/boot_runner.h"
#include "sim/emulation/call_driver.h"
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

// A crash ends the run; it is the driver's only while a call of the driver was running, and
// otherwise the simulator's own fault, with what the boot was doing.
void AbortInTheDriver() { std::abort(); }

TEST(BootRunnerTest, ACrashIsTheDriversOnlyWhileDriverCodeRuns) {
  const struct {
    const char *Name;
    BootBody Body;
    bool SimulatorFault;
    std::string End;
  } Cases[] = {
      {"in driver code", [](Platform &, const ScenarioBoot &) { CallDriver(&AbortInTheDriver); }, false, "crashed: signal 6 (Aborted)"},
      {"in the simulator", [](Platform &, const ScenarioBoot &) { std::abort(); }, true,
       "simulator fault while running the boot: signal 6 (Aborted)"},
      {"an exception of the simulator", [](Platform &, const ScenarioBoot &) { throw std::logic_error("no such model"); }, true,
       "simulator fault while running the boot: no such model"},
      {"out of memory", [](Platform &, const ScenarioBoot &) { throw std::bad_alloc(); }, true,
       "simulator fault while running the boot: out of memory"},
  };
  for (const auto &C : Cases) {
    Scenario S;
    S.Boots.resize(2);
    const auto Outcomes = RunScenario(S, C.Body);
    ASSERT_EQ(Outcomes.size(), 1u) << C.Name << ": no boot follows";
    EXPECT_TRUE(Outcomes[0].Crashed) << C.Name;
    EXPECT_EQ(Outcomes[0].SimulatorFault, C.SimulatorFault) << C.Name;
    EXPECT_EQ(Outcomes[0].End, C.End) << C.Name;
  }
}

// A simulator fault names the step it came in.
TEST(BootRunnerTest, ASimulatorFaultNamesTheStep) {
  const Scenario S = ParseScenario(nlohmann::json::parse(R"({"hardware": {"pm_timer": {}},
      "steps": [{"hook": "0x10022", "phase": 1}, {"call": "PmTimerDelayUs", "args": [10]}]})"), "(test)");
  SetBootRunSettings({.Prepare = [](Platform &P) {
    P.OnTimeAdvanced([](uint64_t) { throw std::runtime_error("the clock gave up"); });
  }});
  const auto Outcomes = RunScenario(S);
  ASSERT_EQ(Outcomes.size(), 1u);
  EXPECT_TRUE(Outcomes[0].SimulatorFault);
  EXPECT_EQ(Outcomes[0].End, "simulator fault while playing steps[1] (call PmTimerDelayUs): the clock gave up");
  EXPECT_FALSE(Outcomes[0].Events.empty()) << "the boot's record came back";
}

}  // namespace
}  // namespace sim
