// The fault sweep: one run per failable service call, each failing a different call with the
// error its definition lists first, and the report of the runs that broke a rule.
#include <gtest/gtest.h>

#include <set>

#include "sim/sweep.h"

namespace sim {
namespace {

using Json = nlohmann::json;

Scenario Load(const std::string &Name) { return LoadScenarioFile(std::string(PROJECT_SOURCE_DIR) + "/scenarios/" + Name); }

TEST(SweepTest, EveryFailableCallOfAScenarioFailsOnceInItsOwnRun) {
  const Scenario S = Load("wol_cold_boot.json");
  uint64_t Calls = 0;
  const SweepBreak Baseline = SweepPoint(S, 0, &Calls);
  EXPECT_TRUE(Baseline.What.empty());
  EXPECT_TRUE(Baseline.Service.empty());
  ASSERT_GT(Calls, 5u);

  std::set<std::string> Seen;
  for (uint64_t Point = 1; Point <= Calls; ++Point) {
    const SweepBreak B = SweepPoint(S, Point);
    SCOPED_TRACE(Point);
    ASSERT_FALSE(B.Service.empty());
    EXPECT_TRUE(B.What.empty()) << B.What.front();
    Seen.insert(B.Service + " " + B.Status);
  }
  EXPECT_TRUE(Seen.count("GetVariable EFI_DEVICE_ERROR"));
  EXPECT_TRUE(Seen.count("SetVariable EFI_DEVICE_ERROR"));
  EXPECT_TRUE(Seen.count("LocateProtocol EFI_NOT_FOUND"));
  EXPECT_TRUE(Seen.count("InstallMultipleProtocolInterfaces EFI_OUT_OF_RESOURCES"));

  const SweepResult R = SweepScenario(S, SweepOptions{2, nullptr});
  EXPECT_EQ(R.Points, Calls);
  EXPECT_TRUE(R.Clean()) << SweepReport(R);
  EXPECT_EQ(SweepReport(R).rfind("fault sweep of \"" + S.Name + "\": " + std::to_string(Calls) + " points swept, 0 broke a rule", 0), 0u)
      << SweepReport(R);
}

// A run that breaks a rule without any failure is reported as point 0, and so is every point
// whose run still breaks it.
TEST(SweepTest, ARuleBrokenInEveryRunIsReportedWithTheCallThatFailed) {
  const Scenario S = ParseScenario(Json::parse(R"J({"name": "registry taken away", "steps": [
      {"hook": "0x10022", "phase": 1}, {"uninstall": "gBootManagerCallbackProtocolGuid"},
      {"hook": "0x10022", "phase": 1}]})J"),
                                   "test.json");
  const SweepResult R = SweepScenario(S, SweepOptions{2, nullptr});
  ASSERT_FALSE(R.Breaks.empty());
  EXPECT_EQ(R.Breaks[0].Point, 0u);
  ASSERT_EQ(R.Breaks[0].What.size(), 1u);
  EXPECT_EQ(R.Breaks[0].What[0].rfind("misuse: gBootManagerCallbackProtocolGuid: a member of the interface was called", 0), 0u);
  for (size_t I = 1; I < R.Breaks.size(); ++I) EXPECT_FALSE(R.Breaks[I].Service.empty());
  const std::string Report = SweepReport(R);
  EXPECT_NE(Report.find("  without any failure:\n    misuse: "), std::string::npos) << Report;
  EXPECT_NE(Report.find("fails with EFI_"), std::string::npos) << Report;
  const Json J = SweepJson(R);
  EXPECT_EQ(J["points"], R.Points);
  EXPECT_EQ(J["breaks"].size(), R.Breaks.size());
}

}  // namespace
}  // namespace sim
