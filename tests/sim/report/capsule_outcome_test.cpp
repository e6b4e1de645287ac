// The update capsule's verdict says only what the boot's events show: refused needs the
// shutdown, accepted a capsule hook call that returned; a boot that ended inside the call has
// no decision, whatever the tests said before it ended.
#include <gtest/gtest.h>

#include "sim/report/capsule_checks.h"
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

}  // namespace
