// The timeline tells what the summary tells: each boot's heading says how it ended as the
// verdict does, a crash says what crashed and points nowhere else; every boot lies on one
// scale with round ticks, and no lane's label is cut. (How Chromium draws the pictures is
// timeline_render_test.py's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "sim/boot_runner.h"
#include "sim/scenario/scenario.h"
#include "tests/support/hooksim_run.h"
#include "tools/hooksim/timeline.h"

namespace {

struct Played {
  sim::Scenario S;
  std::vector<sim::BootOutcome> Boots;
};

Played Boots(const std::string &Name) {
  Played R{sim::LoadScenarioFile(sim::testing::ShippedScenario(Name)), {}};
  R.Boots = sim::RunScenario(R.S);
  return R;
}

// The texts of the elements of one class, in order.
std::vector<std::string> Texts(const std::string &Svg, const std::string &Class) {
  std::vector<std::string> Out;
  const std::regex Element("<text class=\"" + Class + "\"[^>]*>(?:<title>[^<]*</title>)?([^<]*)</text>");
  for (std::sregex_iterator M(Svg.begin(), Svg.end(), Element), End; M != End; ++M) Out.push_back((*M)[1]);
  return Out;
}

TEST(TimelineTest, HeadingsSayHowEachBootEnded) {
  const struct {
    const char *Scenario;
    std::vector<std::string> Headings, Verdicts;
  } Cases[] = {
      {"capsule_wrong_key.json",
       {"Boot 1 of 1: BOOT_ON_FLASH_UPDATE — capsule refused, 5.00 s"},
       {"by the digest comparison (no signature digest): shutdown; CapsuleUpdateData deleted"}},
      {"tbt_sync_after_setup_change.json",
       {"Boot 1 of 2: BOOT_WITH_FULL_CONFIGURATION — completed, no simulated time passed",
        "Boot 2 of 2: BOOT_WITH_FULL_CONFIGURATION — completed, 3.90 s"},
       {"no variable changed", "MorvatConfig changed, Setup changed"}},
      {"driver_option_boot_order_reset.json",
       {"Boot 1 of 2: BOOT_WITH_FULL_CONFIGURATION — reset", "Boot 2 of 2: BOOT_WITH_FULL_CONFIGURATION — completed"},
       {"1 driver option started, BootOrder changed: warm reset", "1 driver option started; no variable changed"}},
  };
  for (const auto &C : Cases) {
    const Played R = Boots(C.Scenario);
    const std::string Svg = hooksim::TimelineSvg(R.S, R.Boots);
    std::vector<std::string> Headings = Texts(Svg, "boot"), Bad = Texts(Svg, "boot ended-badly");
    Headings.insert(Headings.end(), Bad.begin(), Bad.end());
    std::sort(Headings.begin(), Headings.end());
    std::vector<std::string> Expected = C.Headings;
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Headings, Expected) << C.Scenario;
    EXPECT_EQ(Texts(Svg, "verdict"), C.Verdicts) << C.Scenario;
  }
}

TEST(TimelineTest, ACrashSaysWhatCrashedAndPointsToNothingElse) {
  Played R = Boots("wol_s4_resume.json");
  ASSERT_EQ(R.Boots.size(), 2u);
  R.Boots[1].Crashed = true;
  R.Boots[1].End = "crashed: exit status 1 (see the sanitizer report above)";
  R.Boots[1].Events.clear();
  R.Boots[1].VariablesAfter = R.Boots[1].VariablesBefore;
  const std::string Svg = hooksim::TimelineSvg(R.S, R.Boots);
  EXPECT_EQ(Texts(Svg, "boot ended-badly"), std::vector<std::string>{"Boot 2 of 2: BOOT_ON_S4_RESUME — crashed"}) << Svg;
  EXPECT_EQ(Texts(Svg, "verdict").back(), "exit status 1");
  EXPECT_NE(Svg.find("the boot's process ended before it sent its events back: nothing to draw"), std::string::npos);
  EXPECT_EQ(Svg.find("see the"), std::string::npos) << "the picture holds no sanitizer report";
  // A crash that kept the next boots from running: the picture says so after the last boot.
  R.Boots.erase(R.Boots.begin());
  R.S.Boots.push_back(R.S.Boots.back());
  R.Boots[0].End = "crashed: signal 11 (Segmentation fault)";
  const std::vector<std::string> Headings = Texts(hooksim::TimelineSvg(R.S, R.Boots), "boot ended-badly");
  EXPECT_EQ(Headings, (std::vector<std::string>{"Boot 1 of 3: BOOT_WITH_FULL_CONFIGURATION — crashed", "boots 2 to 3: not run — boot 1 crashed"}));
}

TEST(TimelineTest, OneScaleWithRoundTicksAndWholeLabels) {
  const Played R = Boots("tbt_hardware_faults.json");  // five boots, from no time to 15.27 s
  const std::string Svg = hooksim::TimelineSvg(R.S, R.Boots);
  const std::vector<std::string> Ticks = Texts(Svg, "ticklabel");
  const std::vector<std::string> OneAxis = {"0", "2 s", "4 s", "6 s", "8 s", "10 s", "12 s", "14 s"};
  ASSERT_EQ(Ticks.size(), OneAxis.size() * R.Boots.size()) << "every boot on the same axis";
  for (size_t I = 0; I < Ticks.size(); ++I) EXPECT_EQ(Ticks[I], OneAxis[I % OneAxis.size()]) << I;
  // Every lane's label whole, and left of the plot.
  const std::smatch Left = [&] {
    std::smatch M;
    std::regex_search(Svg, M, std::regex("data-plot-left=\"([0-9.]+)\""));
    return M;
  }();
  ASSERT_FALSE(Left.empty());
  for (const std::string &Label : Texts(Svg, "lane")) {
    EXPECT_EQ(Label.find("..."), std::string::npos) << Label;
    EXPECT_LT(10 + 7.0 * static_cast<double>(Label.size()), std::stod(Left[1])) << Label;
  }
  // Ticks of other lengths, in the unit their step counts in.
  const Played Short = Boots("tbt_sync_after_setup_change.json");  // 3.90 s
  EXPECT_EQ(Texts(hooksim::TimelineSvg(Short.S, {Short.Boots[1]}), "ticklabel"),
            (std::vector<std::string>{"0", "0.5 s", "1 s", "1.5 s", "2 s", "2.5 s", "3 s", "3.5 s"}));
  // No simulated time: the events' order, in steps of 1, 2 or 5 times a power of ten.
  const Played Untimed = Boots("driver_options.json");
  std::vector<size_t> Events;
  for (const std::string &Tick : Texts(hooksim::TimelineSvg(Untimed.S, Untimed.Boots), "ticklabel")) {
    ASSERT_EQ(Tick.rfind("event ", 0), 0u) << Tick;
    Events.push_back(std::stoul(Tick.substr(6)));
  }
  ASSERT_GE(Events.size(), 3u);
  const size_t Step = Events[1];
  size_t Unit = 1;
  while (Unit * 10 <= Step) Unit *= 10;
  EXPECT_TRUE(Step == Unit || Step == 2 * Unit || Step == 5 * Unit) << Step;
  for (size_t I = 0; I < Events.size(); ++I) EXPECT_EQ(Events[I], I * Step);
}

}  // namespace
