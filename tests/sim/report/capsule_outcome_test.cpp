// The update capsule's verdict says only what the boot's events show: refused needs the
// shutdown, accepted a capsule hook call that returned; a boot that ended inside the call has
// no decision, whatever the tests said before it ended. And the account tells what the driver
// that ran checked: the image's own build options, not the host build's.
#include <gtest/gtest.h>

#include <filesystem>

#include "secure_flash/secure_flash_options.h"
#include "sim/boot_runner.h"
#include "sim/emulation/driver_image.h"
#include "sim/report/capsule_checks.h"
#include "sim/scenario/scenario.h"
#include "uefi/hob.h"

namespace {

using sim::TraceEvent;

TraceEvent Hook(const char *Op) { return {0, "hook", "hook 0x10015", {{"op", Op}, {"hook", 0x10015u}, {"phase", 1u}}}; }
TraceEvent Check(const char *Test, bool Passes) {
  return {0, "capsule", std::string(Test) + ": ...", {{"op", "check"}, {"test", Test}, {"passes", Passes}}};
}
const TraceEvent kLocated = {0, "capsule", "located: ...", {{"op", "located"}, {"record", true}}};
const TraceEvent kShutdown = {0, "reset", "ResetSystem(EfiResetShutdown)", {{"op", "reset"}, {"type", 2}}};

TEST(CapsuleOutcomeTest, TheVerdictRestsOnHowTheHookCallEnded) {
  const struct {
    std::vector<TraceEvent> Events;
    const char *Decision;
    const char *Reason;  // part of it
  } Cases[] = {
      {{Hook("call"), kLocated, Check("roll-back rule", true), Hook("returned")}, "accepted", "roll-back rule"},
      {{Hook("call"), kLocated, Check("roll-back rule", false), kShutdown}, "refused", "roll-back rule: ..."},
      {{Hook("call"), kLocated, Check("roll-back rule", true)}, "no decision", "the boot ended before hook 0x10015 returned"},
      {{Hook("call"), kLocated, Check("flags test", false)}, "no decision", "flags test: ..."},
      {{}, "not examined", "hook 0x10015 phase 1 was not called"},
  };
  for (const auto &C : Cases) {
    const sim::CapsuleVerdict V = sim::CapsuleOutcome(C.Events, BOOT_ON_FLASH_UPDATE);
    EXPECT_TRUE(V.Shown);
    EXPECT_EQ(V.Decision, C.Decision);
    EXPECT_NE(V.Reason.find(C.Reason), std::string::npos) << V.Reason;
  }
}

// The shipped image checks everything (both options on by default); a host build set the
// other way tells its own story. The checks of a capsule with an "Ec" entry and of one whose
// signature belongs to other image bytes, from the driver that ran.
TEST(CapsuleChecksTest, TheAccountFollowsTheBuildOptionsOfTheDriverThatRan) {
  const std::string Image = std::string(PROJECT_BUILD_ROOT) + "/efi/PlatformHookDxe.efi";
  ASSERT_TRUE(std::filesystem::exists(Image)) << "build the image first (make efi)";
  mSecureFlashBindImage = FALSE;
  mSecureFlashOnlySignedContent = FALSE;
  auto Told = [](const std::string &Scenario, const std::string &Test) {
    const std::vector<sim::BootOutcome> Boots =
        sim::RunScenario(sim::LoadScenarioFile(std::string(PROJECT_SOURCE_DIR) + "/scenarios/" + Scenario));
    for (const sim::TraceEvent &E : Boots.at(0).Events) {
      if (E.Kind == "capsule" && E.Data.value("test", "") == Test) return E.Text;
    }
    return std::string("(not told)");
  };
  const char *const Ec = "capsule_unsigned_ec_entry.json", *const Grafted = "capsule_grafted_signature.json";
  EXPECT_NE(Told(Ec, "signed content").find("lets it through"), std::string::npos);
  EXPECT_NE(Told(Grafted, "image binding").find("not checked"), std::string::npos);
  sim::UseDriverImage(Image);
  EXPECT_NE(Told(Ec, "signed content").find("which no signature covers: refused"), std::string::npos);
  EXPECT_NE(Told(Grafted, "image binding").find("different, refused"), std::string::npos);
}

}  // namespace
