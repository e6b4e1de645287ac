// The shipped image does what the host build does: every scenario in scenarios/ runs twice,
// with the host build's driver and with build/efi/PlatformHookDxe.efi under CPU emulation, and
// the two JSON reports must be the same, decision by decision, variable by variable, hardware
// access by hardware access, once what must differ is taken out (tests/support/report_compare.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hooksim_run.h"
#include "tests/support/report_compare.h"

namespace {

using nlohmann::json;
using sim::testing::FirstDifference;
using sim::testing::Normalized;
namespace fs = std::filesystem;

const std::string kImage = std::string(PROJECT_BUILD_ROOT) + "/efi/PlatformHookDxe.efi";

struct HooksimRun {
  int Status;
  std::string Report;  // standard output
  std::string Errors;  // standard error
};

// hooksim with Args, its standard error kept apart from the report.
HooksimRun Hooksim(const std::string &Args, const std::string &ErrorFile) {
  const sim::testing::HooksimResult R = sim::testing::RunHooksim(Args + " 2>" + ErrorFile);
  std::ifstream In(ErrorFile);
  std::ostringstream Errors;
  Errors << In.rdbuf();
  std::remove(ErrorFile.c_str());
  return {R.Status, R.Out, Errors.str()};
}

class ImageMatchesHost : public ::testing::TestWithParam<std::string> {};

TEST_P(ImageMatchesHost, SameReport) {
  ASSERT_TRUE(fs::exists(kImage)) << "build the image first (make efi): " << kImage;
  const std::string Scenario = sim::testing::ShippedScenario(GetParam() + ".json");
  const std::string Errors = (fs::temp_directory_path() / ("image_matches_host_" + GetParam())).string();
  // Both runs at once.
  auto HostRun = std::async(std::launch::async, [&] { return Hooksim("--json " + Scenario, Errors + ".host"); });
  const HooksimRun Image = Hooksim("--json --image " + kImage + " " + Scenario, Errors + ".image");
  const HooksimRun Host = HostRun.get();
  ASSERT_EQ(Host.Status, Image.Status) << "host build: " << Host.Errors << "\nimage: " << Image.Errors;
  const json HostReport = json::parse(Host.Report, nullptr, false);
  const json ImageReport = json::parse(Image.Report, nullptr, false);
  ASSERT_FALSE(HostReport.is_discarded()) << Host.Report << Host.Errors;
  ASSERT_FALSE(ImageReport.is_discarded()) << Image.Report << Image.Errors;
  const std::string Difference = FirstDifference(Normalized(HostReport), Normalized(ImageReport));
  EXPECT_TRUE(Difference.empty()) << "the image's report differs from the host build's at " << Difference << "\n" << Image.Errors;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ImageMatchesHost, ::testing::ValuesIn(sim::testing::ShippedScenarioNames()),
                         [](const ::testing::TestParamInfo<std::string> &I) { return I.param; });

}  // namespace
