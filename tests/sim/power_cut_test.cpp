// The power-cut checker: a toy that clears a request before it stores the setting it asks for
// is caught at the right cut points, before or after the write as the order makes it, and the
// safe order is not; a state a cut leaves that resets the machine on every boot is a boot loop;
// the boot after a cut is a cold one; and the shipped scenario of each subsystem that writes
// several variables keeps every rule.
#include <gtest/gtest.h>

#include "core/platform_variables.h"
#include "sim/firmware/platform.h"
#include "sim/power_cut.h"
#include "tests/support/hooksim_run.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr UINT8 kRaised = 0xC0;

// A request TbtEnumerationModeSync raised and a Setup of 1458 zero bytes, one boot.
Scenario ToyScenario() {
  Scenario S;
  S.Name = "toy";
  S.InitialVariables.Put(kTbtEnumerationModeSyncName, gPlatformVariableGuid, 3, {kRaised});
  S.InitialVariables.Put(kSetupName, gSetupVariableGuid, 7, std::vector<uint8_t>(SETUP_SIZE, 0));
  S.Boots.resize(1);
  return S;
}

// A sync as the toy makes it: when the request is raised, the setting (Setup byte 1311 = 2) is
// stored and the request cleared, in the order asked for.
BootBody ToySync(bool ClearFirst) {
  return [ClearFirst](Platform &P, const ScenarioBoot &) {
    const Variable *Request = P.Variables().Find(kTbtEnumerationModeSyncName, gPlatformVariableGuid);
    if (Request == nullptr || Request->Data.at(0) != kRaised) return;
    std::vector<uint8_t> Setup(SETUP_SIZE, 0);
    Setup[1311] = 2;
    const UINT8 Cleared = 0;
    const auto Clear = [&] { P.RuntimeServices()->SetVariable(kTbtEnumerationModeSyncName, &gPlatformVariableGuid, 3, 1, &Cleared); };
    const auto Store = [&] { P.RuntimeServices()->SetVariable(kSetupName, &gSetupVariableGuid, 7, Setup.size(), Setup.data()); };
    if (ClearFirst) Clear();
    Store();
    if (!ClearFirst) Clear();
  };
}

// Every broken rule, one line each, for a failure message.
std::string Report(const PowerCutResult &R) {
  std::string Out;
  for (const PowerCutBreak &B : R.Breaks) {
    for (const RuleBreak &W : B.What) Out += "point " + std::to_string(B.Point) + ": " + W.Rule + ": " + W.Variable + " " + W.Text + "\n";
  }
  return Out;
}

// "point N before|after: rule on variable; ..." for each broken run.
std::vector<std::string> Broken(const PowerCutResult &R) {
  std::vector<std::string> Out;
  for (const PowerCutBreak &B : R.Breaks) {
    std::string Line = "point " + std::to_string(B.Point) + (B.After ? " after:" : " before:");
    for (const RuleBreak &W : B.What) Line += " " + W.Rule + " on " + W.Variable + ";";
    Out.push_back(Line);
  }
  return Out;
}

TEST(PowerCutTest, AClearedRequestBeforeItsSettingIsCaughtWhereThePowerWasLost) {
  struct Case {
    const char *What;
    bool ClearFirst;
    std::vector<std::string> Broken;
  };
  const std::string Lost = " it settles on \"Setup\" gSetupVariableGuid; nothing lost on \"TbtEnumerationModeSync\" gPlatformVariableGuid;";
  const Case Cases[] = {
      // Just after the clear, and just before the setting (the same store): the request is gone
      // and the setting never comes.
      {"clear first, store second", true, {"point 1 after:" + Lost, "point 2 before:" + Lost}},
      {"store first, clear second", false, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    PowerCutOptions Options;
    Options.Jobs = 2;
    Options.Body = ToySync(C.ClearFirst);
    const PowerCutResult R = PowerCutScenario(ToyScenario(), Options);
    ASSERT_EQ(R.Points.size(), 2u);
    EXPECT_EQ(R.Runs, 4u);
    EXPECT_EQ(R.Continuations, 3u);  // the store after the first write is where the second begins
    EXPECT_EQ(R.Points[C.ClearFirst ? 0 : 1].Variable, "\"TbtEnumerationModeSync\" gPlatformVariableGuid");
    EXPECT_EQ(R.Points[C.ClearFirst ? 1 : 0].Variable, "\"Setup\" gSetupVariableGuid");
    EXPECT_EQ(R.Points[0].What.rfind("SetVariable(", 0), 0u) << R.Points[0].What;
    EXPECT_EQ(Broken(R), C.Broken) << Report(R);
  }
}

// A toy that starts a job (Pending), finishes it (Done) and drops Pending, and that resets the
// machine to retry whenever it finds Pending without Done: a cut between the first two writes
// resets every boot after it.
TEST(PowerCutTest, AStateThatResetsEveryBootIsABootLoop) {
  Scenario S;
  S.Boots.resize(1);
  PowerCutOptions Options;
  Options.Jobs = 2;
  Options.Body = [](Platform &P, const ScenarioBoot &) {
    const UINT8 One = 1;
    const bool Pending = P.Variables().Find(u"Pending", gPlatformVariableGuid) != nullptr;
    const bool Done = P.Variables().Find(u"Done", gPlatformVariableGuid) != nullptr;
    if (Pending && !Done) P.RuntimeServices()->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    if (!Done) {
      P.RuntimeServices()->SetVariable(u"Pending", &gPlatformVariableGuid, 3, 1, &One);
      P.RuntimeServices()->SetVariable(u"Done", &gPlatformVariableGuid, 3, 1, &One);
    }
    P.RuntimeServices()->SetVariable(u"Pending", &gPlatformVariableGuid, 0, 0, nullptr);
  };
  const PowerCutResult R = PowerCutScenario(S, Options);
  ASSERT_EQ(R.Points.size(), 3u);
  ASSERT_EQ(R.Breaks.size(), 2u) << Report(R);
  for (const PowerCutBreak &B : R.Breaks) {
    // Just after Pending, just before Done.
    EXPECT_EQ(B.After, B.Point == 1);
    EXPECT_LE(B.Point, 2u);
    const auto Loop = std::find_if(B.What.begin(), B.What.end(), [](const RuleBreak &W) { return W.Rule == "no boot loop"; });
    ASSERT_NE(Loop, B.What.end());
    EXPECT_EQ(Loop->Text.rfind("3 boots after the cut end in EfiResetWarm (the re-run of boot 1, extra boot 1, extra boot 2)", 0), 0u)
        << Loop->Text;
  }
}

TEST(PowerCutTest, TheBootAfterACutIsColdWithoutItsCapsuleOrItsOwnVariables) {
  ScenarioBoot Boot;
  Boot.BootMode = 0x12;  // BOOT_ON_FLASH_UPDATE
  Boot.Variables.push_back({{kSetupName, gSetupVariableGuid}, Variable{7, {1}}});
  Boot.Hobs.push_back({std::nullopt, {0x0B, 0x00, 0x28, 0x00}});  // a UEFI capsule HOB, as raw bytes
  Boot.Hobs.push_back({gEfiMemoryTypeInformationGuid, {0}});
  Boot.Fields["capsule"] = json::object();
  Boot.Fields["devices"] = json::array();
  Boot.Steps.resize(2);
  const ScenarioBoot Cold = ColdBootAfterPowerLoss(Boot);
  EXPECT_EQ(Cold.BootMode, 0u);
  EXPECT_TRUE(Cold.Variables.empty());
  EXPECT_EQ(Cold.Fields.count("capsule"), 0u);
  EXPECT_EQ(Cold.Fields.count("devices"), 1u);
  ASSERT_EQ(Cold.Hobs.size(), 1u);
  EXPECT_TRUE(Cold.Hobs[0].Guid.has_value());
  EXPECT_EQ(Cold.Steps.size(), 2u);
}

// The subsystems that write several variables in a row: Thunderbolt sync after a setup change,
// driver-option pruning with a BootOrder change and the warm reset, memory-type feedback with
// a discarded record, Wake-on-LAN replacing a malformed record, a capsule refusal.
class ShippedPowerCut : public ::testing::TestWithParam<std::string> {};

TEST_P(ShippedPowerCut, EveryRunKeepsTheRules) {
  const Scenario S = LoadScenarioFile(testing::ShippedScenario(GetParam() + ".json"));
  PowerCutOptions Options;
  Options.Jobs = 4;
  const PowerCutResult R = PowerCutScenario(S, Options);
  // Writes and resets: at least two in a row to be cut between.
  size_t Steps = 0;
  for (const CutPoint &P : R.Points) Steps += P.What.rfind("the end of hook", 0) == 0 ? 0 : 1;
  EXPECT_GE(Steps, 2u);
  EXPECT_EQ(R.Runs, 2 * R.Points.size());
  EXPECT_TRUE(R.Clean()) << Report(R);
}

INSTANTIATE_TEST_SUITE_P(Subsystems, ShippedPowerCut,
                         ::testing::Values("tbt_sync_after_setup_change", "driver_option_prune_reset", "memory_type_discard",
                                           "wol_malformed_lwo", "capsule_rollback_refused"));

}  // namespace
}  // namespace sim
