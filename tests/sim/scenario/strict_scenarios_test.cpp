// The scenario settings of the strict firmware rules: the callback registry's rule for a
// second registration of an Id, the MP services' order and timing, and a protocol that a
// sibling uninstalls while the driver still holds its interface.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/boot_runner.h"
#include "sim/scenario/scenario.h"
#include "tests/support/scenario_error.h"

namespace sim {
namespace {

using Json = nlohmann::json;

using testing::ScenarioErrorOf;

size_t Count(const BootOutcome &B, const std::string &Kind, const std::string &Op) {
  size_t N = 0;
  for (const TraceEvent &E : B.Events) N += E.Kind == Kind && E.Data.value("op", "") == Op;
  return N;
}

TEST(StrictScenarioTest, BadSettingsAreRefusedWithTheFieldNamed) {
  const struct {
    const char *Scenario;
    const char *Message;
  } Cases[] = {
      {R"J({"protocols": [{"guid": "gBootManagerCallbackProtocolGuid", "config": {"same_id": "sometimes"}}]})J",
       "test.json: (top).protocols[0].config.same_id: expected \"replace\" or \"keep\""},
      {R"J({"protocols": [{"guid": "gEfiMpServiceProtocolGuid", "config": {"order": [0]}}]})J",
       "test.json: (top).protocols[0].config.order[0]: processor 0 is the boot processor"},
      {R"J({"protocols": [{"guid": "gEfiMpServiceProtocolGuid", "config": {"order": "random"}}]})J",
       "test.json: (top).protocols[0].config.order: expected \"ascending\", \"descending\" or a list"},
      {R"J({"protocols": [{"guid": "gEfiMpServiceProtocolGuid", "config": {"run_us": -1}}]})J",
       "test.json: (top).protocols[0].config.run_us: expected a number"},
      {R"J({"steps": [{"uninstall": "gNoSuchGuid"}]})J", "test.json: (top).steps[0].uninstall: "},
      {R"J({"thunderbolt": {"root_ports": [{"at": "00:1C.4"}], "controllers": [{"behind": "00:1C.4", "mailbox": "0x55"}]}})J",
       "test.json: (top).thunderbolt.controllers[0].mailbox: expected \"0x54C\", \"0xF0\" or \"both\""},
      {R"J({"thunderbolt": {"root_ports": [{"at": "00:1C.4"}], "controllers": [{"behind": "00:1C.4", "pad_input": 1}]}})J",
       "test.json: (top).thunderbolt.controllers[0]: pad_input and pad_ownership describe the power_pad"},
      {R"J({"thunderbolt": {"root_ports": [{"at": "00:1C.4"}], "controllers": [{"behind": "00:1C.4", "buses_after_probe": [6]}]}})J",
       "test.json: (top).thunderbolt.controllers[0].buses_after_probe: expected [secondary, subordinate]"},
      {R"J({"hardware": {"root_ports": [{"device": 28, "function": 4, "thunderbolt": {"buses_after_return": [0, 256]}}]}})J",
       "test.json: (top).hardware.root_ports[0].thunderbolt.buses_after_return[1]: expected a number of at most 255"},
  };
  for (const auto &C : Cases) {
    const std::string Error = ScenarioErrorOf(C.Scenario);
    EXPECT_EQ(Error.rfind(C.Message, 0), 0u) << C.Scenario << "\n  gave: " << Error;
  }
}

TEST(StrictScenarioTest, TheRegistryRuleDecidesHowOftenARegisteredAgainCallbackRuns) {
  for (const char *Rule : {"replace", "keep"}) {
    SCOPED_TRACE(Rule);
    const Scenario S = ParseScenario(Json::parse(std::string(R"J({"protocols": [
        {"guid": "gBootManagerCallbackProtocolGuid", "config": {"same_id": ")J") + Rule + R"J("}},
        "gEfiVariableWriteArchProtocolGuid"],
      "steps": [{"hook": "0x10022", "phase": 1}, {"hook": "0x10022", "phase": 1}, {"callback": 5}]})J"),
                                     "test.json");
    const std::vector<BootOutcome> Boots = RunScenario(S);
    ASSERT_EQ(Boots.size(), 1u);
    size_t Id5 = 0;
    for (const TraceEvent &E : Boots[0].Events) Id5 += E.Kind == "callback" && E.Data.value("op", "") == "register" && E.Data["id"] == 5;
    EXPECT_EQ(Id5, 2u);
    EXPECT_EQ(Count(Boots[0], "callback", "run"), std::string(Rule) == "keep" ? 2u : 1u);
    EXPECT_EQ(Count(Boots[0], "misuse", "service"), 0u);
  }
}

// The driver keeps the registry's interface from its first lookup; once the registry is gone,
// registering through it again is a call into an uninstalled interface.
TEST(StrictScenarioTest, ACallThroughAnUninstalledSiblingInterfaceShowsAsAMisuse) {
  const Scenario S = ParseScenario(Json::parse(R"J({"steps": [
      {"hook": "0x10022", "phase": 1}, {"uninstall": "gBootManagerCallbackProtocolGuid"},
      {"hook": "0x10022", "phase": 1}]})J"),
                                   "test.json");
  const std::vector<BootOutcome> Boots = RunScenario(S);
  ASSERT_EQ(Boots.size(), 1u);
  EXPECT_EQ(Boots[0].End, "completed");
  std::vector<std::string> Misuses;
  for (const TraceEvent &E : Boots[0].Events) {
    if (E.Kind == "misuse") Misuses.push_back(E.Text);
  }
  ASSERT_EQ(Misuses.size(), 1u);
  EXPECT_EQ(Misuses[0].rfind("gBootManagerCallbackProtocolGuid: a member of the interface was called after its uninstallation", 0), 0u)
      << Misuses[0];
  EXPECT_NE(Misuses[0].find("RegisterDriverOptionCallback"), std::string::npos) << Misuses[0];
}

// The shipped scenario of a platform that renumbers the root port, answers the id early and
// holds a pad another agent owns: the first controller is still changed and the platform left
// as found; the second never appears.
TEST(StrictScenarioTest, APlatformThatMovesThingsStillHasItsControllerChanged) {
  const Scenario S = LoadScenarioFile(std::string(PROJECT_SOURCE_DIR) + "/scenarios/tbt_sync_platform_quirks.json");
  const std::vector<BootOutcome> Boots = RunScenario(S);
  ASSERT_EQ(Boots.size(), 1u);
  std::vector<std::string> Renumbered, Levels, Handler;
  for (const TraceEvent &E : Boots[0].Events) {
    const std::string Op = E.Data.value("op", "");
    if (E.Kind == "device" && Op == "root_port_renumbered") Renumbered.push_back(E.Text);
    if (E.Kind == "device" && Op == "mailbox_done") Levels.push_back(E.Text.substr(0, E.Text.find(" (after")));
    if (E.Kind == "handler") Handler.push_back(E.Text);
    EXPECT_NE(E.Kind, "misuse") << E.Text;
  }
  EXPECT_EQ(Renumbered.size(), 2u);
  // Level read on bus 0x06 after the renumbering, set there, and read back on 0x70 lent again.
  EXPECT_EQ(Levels, (std::vector<std::string>{"mailbox bus 0x70: get security level -> 1", "mailbox bus 0x06: get security level -> 1",
                                              "mailbox bus 0x06: set level 2 -> ack", "mailbox bus 0x06: command 0x39 -> ack",
                                              "mailbox bus 0x70: get security level -> 2"}));
  EXPECT_EQ(Handler, (std::vector<std::string>{"TbtSyncSecurityLevel returned EFI_TIMEOUT"}));
}

}  // namespace
}  // namespace sim
