// The power-cut checker finds the same cut points in the shipped image as in the host build's
// driver, and every run after a cut keeps its rules with the image too: for the scenario of each
// subsystem that writes several variables, hooksim --power-cut --json both ways.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/hooksim_run.h"

namespace {

using nlohmann::json;

const std::string kImage = std::string(PROJECT_BUILD_ROOT) + "/efi/PlatformHookDxe.efi";

// The report of hooksim --power-cut --json Args, and its exit status.
std::pair<int, json> PowerCut(const std::string &Args) {
  const sim::testing::HooksimResult R = sim::testing::RunHooksim("--power-cut --json --jobs 3 " + Args + " 2>/dev/null");
  return {R.Status, json::parse(R.Out, nullptr, false)};
}

// What a cut point is, without the driver functions that made the call: the image's names come
// from its link map, where a function may have been inlined into its caller.
std::vector<std::string> Points(const json &Report) {
  std::vector<std::string> Out;
  for (const json &P : Report["points"]) {
    const std::string What = P["what"];
    Out.push_back(std::to_string(P["boot"].get<int>()) + " " + What.substr(0, What.find(", in ")));
  }
  return Out;
}

class ImagePowerCut : public ::testing::TestWithParam<std::string> {};

TEST_P(ImagePowerCut, SamePointsAndEveryRunKeepsTheRules) {
  ASSERT_TRUE(std::filesystem::exists(kImage)) << "build the image first (make efi): " << kImage;
  const std::string Scenario = sim::testing::ShippedScenario(GetParam() + ".json");
  auto HostRun = std::async(std::launch::async, [&] { return PowerCut(Scenario); });
  const auto [ImageStatus, Image] = PowerCut("--image " + kImage + " " + Scenario);
  const auto [HostStatus, Host] = HostRun.get();
  ASSERT_FALSE(Host.is_discarded());
  ASSERT_FALSE(Image.is_discarded());
  EXPECT_EQ(HostStatus, 0) << Host["breaks"].dump(2);
  EXPECT_EQ(ImageStatus, 0) << Image["breaks"].dump(2);
  EXPECT_FALSE(Points(Host).empty());
  EXPECT_EQ(Points(Image), Points(Host));
  EXPECT_EQ(Image["runs"], Host["runs"]);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ImagePowerCut,
                         ::testing::Values("tbt_sync_after_setup_change", "driver_option_prune_reset", "memory_type_discard",
                                           "wol_malformed_lwo", "capsule_rollback_refused"));

}  // namespace
