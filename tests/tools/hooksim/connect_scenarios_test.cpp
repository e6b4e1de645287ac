// The shipped connect-policy scenarios tell their story: per handler the facts, the decision
// and what was connected.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/hooksim_run.h"

namespace {

// Runs each shipped connect scenario through hooksim, parses its JSON report and compares the
// first boot's "policy" events with a table, handler by handler in the order they were logged.
// Since standard error is captured together with the report, anything printed beside the JSON
// makes the parse throw and fails the test.
nlohmann::json RunHooksim(const std::string &Scenario) {
  const sim::testing::HooksimResult R = sim::testing::RunHooksim("--json " + sim::testing::ShippedScenario(Scenario));
  EXPECT_EQ(R.Status, 0) << R.Out;
  return nlohmann::json::parse(R.Out);
}

// One policy event cut down to what the table compares; with a single connection First and Last
// are the same device.
struct Decision {
  std::string Handler;
  bool FastPath;
  size_t Connections;
  std::string First, Last;  // device of the first and last connection, "" when none
};

std::vector<Decision> Decisions(const nlohmann::json &Report) {
  std::vector<Decision> Out;
  for (const auto &E : Report["boots"][0]["events"]) {
    if (E["kind"] != "policy") continue;
    const auto &C = E["data"]["connected"];
    // front() and back() are undefined on an empty array, hence the empty() tests.
    Out.push_back({E["data"]["handler"], E["data"]["fast_path"], C.size(), C.empty() ? "" : C.front()["device"],
                   C.empty() ? "" : C.back()["device"]});
  }
  return Out;
}

TEST(ConnectScenariosTest, EachShippedScenarioConnectsWhatItsStorySays) {
  // In s4_fast_path_connect.json the three hooks take the fast path and connect nothing, while
  // FastBootConnectNotify does all the connecting; in full_connect_boot.json it is the other way
  // round.
  const struct {
    const char *File;
    std::vector<std::tuple<std::string, bool, bool>> Handlers;  // handler, fast path, connects anything
    std::string SignalFirst, SignalLast;
  } Cases[] = {
      {"full_connect_boot.json",
       {{"FastBootConnectHook10021", false, true},
        {"FastBootConnectHook10011", false, true},
        {"FastBootConnectHook10029", false, true},
        {"FastBootConnectNotify", false, false}},
       "", ""},
      {"s4_fast_path_connect.json",
       {{"FastBootConnectHook10021", true, false},
        {"FastBootConnectHook10011", true, false},
        {"FastBootConnectHook10029", true, false},
        {"FastBootConnectNotify", true, true}},
       "PciRoot(0x0)/Pci(0x1D,0x6)", "PciRoot(0x0)/Pci(0x16,0x2)"},
      {"s4_fast_path_nothing_to_connect.json",
       {{"FastBootConnectHook10021", true, false},
        {"FastBootConnectHook10011", true, false},
        {"FastBootConnectHook10029", true, false},
        {"FastBootConnectNotify", true, false}},
       "", ""},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.File);
    const nlohmann::json Report = RunHooksim(C.File);
    EXPECT_EQ(Report["boots"][0]["end"], "completed");
    EXPECT_EQ(Report["boots"][0]["pool_outstanding"], 0);
    const std::vector<Decision> D = Decisions(Report);
    ASSERT_EQ(D.size(), C.Handlers.size());
    for (size_t I = 0; I < D.size(); ++I) {
      EXPECT_EQ(D[I].Handler, std::get<0>(C.Handlers[I]));
      EXPECT_EQ(D[I].FastPath, std::get<1>(C.Handlers[I])) << D[I].Handler;
      EXPECT_EQ(D[I].Connections != 0, std::get<2>(C.Handlers[I])) << D[I].Handler;
    }
    // The last decision is FastBootConnectNotify's in every case, so SignalFirst and SignalLast
    // describe that handler alone.
    EXPECT_EQ(D.back().First, C.SignalFirst);
    EXPECT_EQ(D.back().Last, C.SignalLast);
  }
}

}  // namespace
