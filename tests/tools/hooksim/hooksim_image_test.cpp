// hooksim --image: a file that cannot run is refused before anything runs, with what is wrong
// and exit status 2; a good image says in the trace that it runs, and how deep its stack went,
// and after the summary whether the host build's driver did the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/hooksim_run.h"

namespace sim::testing {
namespace {

namespace fs = std::filesystem;

const std::string kImage = std::string(PROJECT_BUILD_ROOT) + "/efi/PlatformHookDxe.efi";

class HooksimImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("hooksim_image_test_" + std::to_string(getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  fs::path Dir;
};

TEST_F(HooksimImageTest, WhatCannotRunIsRefusedWithTheReason) {
  ASSERT_TRUE(fs::exists(kImage)) << "build the image first (make efi)";
  // An image without its map, and one whose map is of another link.
  fs::copy_file(kImage, Dir / "alone.efi");
  fs::copy_file(kImage, Dir / "stale.efi");
  std::string Map;
  {
    std::ifstream In(std::string(PROJECT_BUILD_ROOT) + "/efi/PlatformHookDxe.map");
    Map.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  const size_t Stamp = Map.find("Timestamp is ");
  ASSERT_NE(Stamp, std::string::npos);
  Map.replace(Stamp + 13, 8, "00000001");
  std::ofstream(Dir / "stale.map") << Map;

  const struct {
    std::string File;
    std::string Says;
  } Cases[] = {
      {(Dir / "missing.efi").string(), "cannot open the file"},
      {ShippedScenario("typical_boot.json"), "not a PE image"},
      {(Dir / "alone.efi").string(), "no link map beside the image, expected " + (Dir / "alone.map").string() + " (lld-link"},
      {(Dir / "stale.efi").string(), "not the map of"},
  };
  for (const auto &C : Cases) {
    const HooksimResult R = RunHooksim("--image " + C.File + " " + ShippedScenario("wol_cold_boot.json"));
    EXPECT_EQ(R.Status, 2) << C.File;
    EXPECT_NE(R.Out.find(C.Says), std::string::npos) << R.Out;
    EXPECT_EQ(R.Out.find("== Boot"), std::string::npos) << "nothing runs: " << R.Out;
  }
}

TEST_F(HooksimImageTest, TheTraceSaysTheImageRunsAndHowDeepItsStackWent) {
  const HooksimResult R = RunHooksim("--image " + kImage + " " + ShippedScenario("cpu_ratio_alternate.json"));
  ASSERT_EQ(R.Status, 0) << R.Out;
  EXPECT_NE(R.Out.find("driver: the image PlatformHookDxe.efi"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("runs under CPU emulation; function names from PlatformHookDxe.map"), std::string::npos);
  EXPECT_NE(R.Out.find("mp         CPU 3 runs SetPerfCtlRatioOnAp"), std::string::npos) << "named from the map";
  EXPECT_NE(R.Out.find("stack: deepest use "), std::string::npos);
}

// After the summary, --image says whether the host build's driver did the same, as the image
// comparisons of the tests judge it: a misuse both make counts as the same, though each build
// names another function for it (link-time inlining in the image).
TEST_F(HooksimImageTest, TheImagesRunIsComparedWithTheHostBuilds) {
  const std::string Misuse = (Dir / "misuse.json").string();
  std::ofstream(Misuse) << R"J({"name": "DriverOrder stored with other attributes",
    "variables": [
      {"name": "Driver0001", "load_option": {"description": "Net", "file_path": "PciRoot(0x0)/\\EFI\\NetDxe.efi"}},
      {"name": "DriverOrder", "attributes": 3, "u16": ["0x0001", "0x0004"]},
      {"name": "BootOrder", "u16": ["0x0000"]}],
    "devices": ["PciRoot(0x0)"],
    "images": [{"label": "NetDxe", "path": "PciRoot(0x0)/\\EFI\\NetDxe.efi"}],
    "steps": [{"hook": "0x10022", "phase": 1}, {"callback": 5}]})J";
  const struct {
    std::string Scenario, Options;
    int Status;
    std::string Last;
  } Cases[] = {
      {ShippedScenario("driver_option_boot_order_reset.json"), "--summary", 4,
       "Image against the host build: the same (2 boots: every decision, event and variable alike, memory addresses and the image's "
       "own lines aside)"},
      {Misuse, "--summary", 6, "Image against the host build: the same (1 boot: "},
      {ShippedScenario("wol_cold_boot.json"), "--brief", 0, "Image against the host build: the same (1 boot: "},
  };
  for (const auto &C : Cases) {
    const HooksimResult R = RunHooksim(C.Options + " --image " + kImage + " " + C.Scenario);
    EXPECT_EQ(R.Status, C.Status) << R.Out;
    const size_t Line = R.Out.rfind('\n', R.Out.size() - 2);
    EXPECT_EQ(R.Out.substr(Line + 1).rfind(C.Last, 0), 0u) << R.Out;
  }
  EXPECT_NE(RunHooksim("--summary --image " + kImage + " " + Misuse).Out.find("misuse — 1 rule broken: SetVariable: rewrites"),
            std::string::npos);
}

}  // namespace
}  // namespace sim::testing
