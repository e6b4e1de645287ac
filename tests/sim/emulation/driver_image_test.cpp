// Boots of the shipped image: its globals are read where the image keeps them, and a fault of
// the image ends its boot as a crash of the boot's process, as the host build's would.
#include "sim/emulation/driver_image.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "sim/boot_runner.h"
#include "sim/emulation/call_driver.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "uefi/hob.h"

namespace sim {
namespace {

// Boots the built EFI image in the simulator and checks it from the outside. SetUp selects the
// image, and each test hands RunScenario a callback that acts during the boot. The tests judge a
// boot by the BootOutcome that comes back: the first callback records its findings as a trace
// event, which the test looks up afterwards, and the second provokes a fault and leaves the
// outcome and the captured stderr to tell of it.
const std::string kImage = std::string(PROJECT_BUILD_ROOT) + "/efi/PlatformHookDxe.efi";

Scenario OneBoot() { return ParseScenario(nlohmann::json::parse(R"({"name": "one boot"})"), "(test)"); }

class DriverImageTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes gtest skip the test body, so no boot is tried without an image.
  // The image has to be chosen before RunScenario is called.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kImage)) << "build the image first (make efi)";
    UseDriverImage(kImage);
  }
};

TEST_F(DriverImageTest, TheImagesGlobalsAreTheOnesItSet) {
  const std::vector<BootOutcome> Boots = RunScenario(OneBoot(), [](Platform &P, const ScenarioBoot &) {
    // Read before StartDriver: this is the pointer the image holds before its entry point has run.
    const VOID *Before = SIM_DRIVER_GLOBAL(mHobList);
    P.StartDriver();
    const VOID *Published = nullptr;
    for (UINTN I = 0; I < P.SystemTable()->NumberOfTableEntries; ++I) {
      if (P.SystemTable()->ConfigurationTable[I].VendorGuid == gEfiHobListGuid)
        Published = P.SystemTable()->ConfigurationTable[I].VendorTable;
    }
    // The comparisons are made here, while the boot is running, and only their boolean results go
    // into the event.
    P.Record("test", "mHobList",
             {{"before", Before == nullptr},
              {"after", SIM_DRIVER_GLOBAL(mHobList) == Published},
              {"host", ::mHobList == nullptr},
              {"in_guest", IsGuestAddress(&SIM_DRIVER_GLOBAL(mHobList))}});
  });
  ASSERT_EQ(Boots.size(), 1u);
  ASSERT_EQ(Boots[0].End, "completed");
  const auto Seen =
      std::find_if(Boots[0].Events.begin(), Boots[0].Events.end(), [](const TraceEvent &E) { return E.Kind == "test"; });
  ASSERT_NE(Seen, Boots[0].Events.end());
  EXPECT_TRUE(Seen->Data["before"]) << "a fresh image: the cache is empty";
  EXPECT_TRUE(Seen->Data["after"]) << "the entry point filled the image's cache";
  EXPECT_TRUE(Seen->Data["host"]) << "the host build's driver never ran";
  EXPECT_TRUE(Seen->Data["in_guest"]);
}

TEST_F(DriverImageTest, AFaultOfTheImageEndsItsBootAsACrash) {
  // Capturing has to start before the boot, because the fault's message is written while
  // RunScenario runs.
  testing::internal::CaptureStderr();
  const std::vector<BootOutcome> Boots = RunScenario(OneBoot(), [](Platform &, const ScenarioBoot &) {
    // Data of the image is no code: the processor faults on fetching it.
    RunImageFunction(ImageSymbol("gEfiHobListGuid"), {});
  });
  const std::string Errors = testing::internal::GetCapturedStderr();
  ASSERT_EQ(Boots.size(), 1u);
  EXPECT_TRUE(Boots[0].Crashed);
  EXPECT_EQ(Boots[0].End, "crashed: signal 11 (Segmentation fault)");
  EXPECT_NE(Errors.find("jump to memory that is not code"), std::string::npos) << Errors;
}

}  // namespace
}  // namespace sim
