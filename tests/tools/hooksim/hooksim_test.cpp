// hooksim as a person runs it: the built-in boot, JSON output, clear errors for bad files, and
// the power-cut checker's report.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/hooksim_run.h"

namespace {

using Result = sim::testing::HooksimResult;
// Each test passes one string of options and path, then reads the exit status from Status and the
// printed text from Out.
const auto &Hooksim = sim::testing::RunHooksim;

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// caller hands the returned path to hooksim. Writing the same Name again replaces the earlier
// text.
std::string WriteScenario(const std::string &Name, const std::string &Text) {
  const std::string Path = ::testing::TempDir() + Name;
  std::ofstream(Path) << Text;
  return Path;
}

TEST(HooksimTest, BuiltInBootShowsEveryHookIdsResult) {
  const Result R = Hooksim("");
  ASSERT_EQ(R.Status, 0) << R.Out;
  for (const char *Id : {"0x10011", "0x10012", "0x10015", "0x10018", "0x10020", "0x10021", "0x10022", "0x10029",
                         "0x10030", "0x10037", "0x10038"}) {
    for (const char *Phase : {"1", "2"}) {
      // Id 0x10022 in phase 1 is the one pair expected to return 3; the other 21 return 1. Id and
      // Phase are wrapped in std::string because comparing them as char pointers would compare
      // addresses.
      const std::string Expected = std::string("hook ") + Id + " phase " + Phase + " returned " +
                                   (std::string(Id) == "0x10022" && std::string(Phase) == "1" ? "3" : "1");
      EXPECT_NE(R.Out.find(Expected), std::string::npos) << Expected;
    }
  }
  EXPECT_NE(R.Out.find("RegisterCallback(Id 6, SaveLastMemoryMapInfo)"), std::string::npos);
  EXPECT_NE(R.Out.find("group member \"setup browser\" ran at TPL_NOTIFY"), std::string::npos);
  EXPECT_NE(R.Out.find("0 pool buffers left allocated"), std::string::npos);
}

TEST(HooksimTest, JsonOutputCarriesTheTraceAndTheOutcome) {
  const Result R = Hooksim("--json");
  ASSERT_EQ(R.Status, 0) << R.Out;
  const auto J = nlohmann::json::parse(R.Out);
  // This must stop the test on failure: J is const, and indexing a missing element of a const json
  // value is undefined.
  ASSERT_EQ(J["boots"].size(), 1u);
  EXPECT_EQ(J["boots"][0]["end"], "completed");
  size_t Hooks = 0;
  // The kind is tested first, so data.op is read for hook events alone. A hook is counted when it
  // returns, which makes one count for each call that came back.
  for (const auto &E : J["boots"][0]["events"]) Hooks += E["kind"] == "hook" && E["data"]["op"] == "returned" ? 1 : 0;
  // 11 hook ids times 2 phases, the same pairs the built-in boot test looks for.
  EXPECT_EQ(Hooks, 22u);
}

TEST(HooksimTest, BadScenariosNameTheFileAndFieldAndRunNothing) {
  const struct {
    const char *Text;
    const char *Expected;
  } Cases[] = {
      {"{\"steps\": [{\"hook\": \"0x10022\"}]}", "steps[0].phase: expected the phase"},
      {"{\"steps\": [{\"hook\": \"ten\", \"phase\": 1}]}", "steps[0].hook: expected a number"},
      {"{\"steps\": [{\"hook\": \"0x10022\", \"phase\": \"-1\"}]}", "steps[0].phase: expected a number"},
      {"{\"steps\": [{\"jump\": 1}]}", "steps[0]: expected a step with one of"},
      {"{\"bootmode\": 5}", "(top).bootmode: unknown field"},
      {"{\"variables\": [{\"name\": \"X\", \"guid\": \"gNoSuchGuid\"}]}", "variables[0].guid: unknown GUID name"},
      {"{\"variables\": [{\"name\": \"X\", \"hex\": \"0g\"}]}", "variables[0].hex: not a hex digit"},
      {"{\"boots\": [{\"steps\": [{\"signal\": \"gHook10011EventGroupGuid\"}]}, {\"hobs\": [{\"hex\": \"00\"}]}]}",
       "boots[1].hobs[0]: expected \"guid\""},
      {"not json", "not valid JSON"},
  };
  // Gives each case a file of its own, bad0.json to bad8.json, so the path looked for in the
  // message belongs to that case.
  int N = 0;
  for (const auto &C : Cases) {
    const std::string Path = WriteScenario("bad" + std::to_string(N++) + ".json", C.Text);
    const Result R = Hooksim(Path);
    EXPECT_EQ(R.Status, 2) << C.Text;
    EXPECT_NE(R.Out.find(Path + ": "), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find(C.Expected), std::string::npos) << R.Out;
    // A line for a returned hook starts this way. The case with two boots has a valid first boot
    // and a bad second one, so the whole file has to be checked before the first boot runs.
    EXPECT_EQ(R.Out.find("hook 0x"), std::string::npos) << "nothing may run: " << R.Out;
  }
  EXPECT_EQ(Hooksim("/no/such/file.json").Status, 2);
}

TEST(HooksimTest, ShippedScenariosRun) {
  for (const char *Name : {"typical_boot.json"}) {
    const Result R = Hooksim(std::string(PROJECT_SOURCE_DIR) + "/scenarios/" + Name);
    EXPECT_EQ(R.Status, 0) << Name << "\n" << R.Out;
  }
}

TEST(HooksimTest, PowerCutTellsPointsRunsAndBreaksAndHasJson) {
  const std::string Scenario = sim::testing::ShippedScenario("wol_malformed_lwo.json");
  const Result Text = Hooksim("--power-cut " + Scenario);
  ASSERT_EQ(Text.Status, 0) << Text.Out;
  // rfind with position 0 matches at the start only, so this tests a prefix; whatever follows the
  // open bracket may vary.
  EXPECT_EQ(Text.Out.rfind("power cut of \"Wake-on-LAN: a malformed LWO is replaced by the default\": 5 points, 10 runs, "
                           "0 broke a rule (",
                           0),
            0u)
      << Text.Out;
  // The same scenario with two jobs has to give the same 5 points and 10 runs as the text report
  // above.
  const Result Json = Hooksim("--power-cut --json --jobs 2 " + Scenario);
  ASSERT_EQ(Json.Status, 0) << Json.Out;
  const nlohmann::json J = nlohmann::json::parse(Json.Out);
  EXPECT_EQ(J["runs"], 10);
  EXPECT_EQ(J["jobs"], 2);
  EXPECT_TRUE(J["breaks"].empty());
  ASSERT_EQ(J["points"].size(), 5u);
  EXPECT_EQ(J["points"][0]["variable"], "\"MorvatWolInfo\" gWolInfoVariableGuid");
  // The malformed record is deleted, then the default stored: a cut between leaves none.
  EXPECT_EQ(J["points"][1]["what"].get<std::string>().rfind("DeleteVariable(\"LWO\" gPlatformVariableGuid, attributes 0) = EFI_SUCCESS", 0), 0u);
  EXPECT_EQ(J["points"][2]["what"].get<std::string>().rfind("SetVariable(\"LWO\" gPlatformVariableGuid, attributes 7, 138 bytes)", 0), 0u);
  // The last of the five points is the end of the hook and not a variable access, so a cut after
  // all the writes is covered too.
  EXPECT_EQ(J["points"][4]["what"], "the end of hook 0x10030 phase 2");
  EXPECT_EQ(Hooksim("--power-cut --sweep " + Scenario).Status, 2);
}

}  // namespace
