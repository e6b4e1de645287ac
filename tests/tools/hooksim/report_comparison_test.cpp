// The comparison of the host build's report with the image's: what link-time inlining or the
// memory layout changes is left out, and nothing else is (a misuse only one build makes, or one
// that breaks another rule, is a difference, and says so).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/hooksim/report_comparison.h"

namespace {

using nlohmann::json;

// Rule and Caller go into both the text and the data, so a comparison that is to overlook the
// caller has to do so in both places. The index is 1 because the event normally follows kVariable;
// cases that place it elsewhere overwrite it.
json Misuse(const std::string &Rule, const std::string &Caller) {
  return {{"index", 1u}, {"time_us", 0}, {"kind", "misuse"}, {"text", "SetVariable: " + Rule + " (called from " + Caller + ")"},
          {"hook_call", nullptr}, {"data", {{"op", "service"}, {"service", "SetVariable"}, {"rule", Rule}, {"caller", Caller}}}};
}

// The boot's misuse list is built from the events, so the two cannot disagree within one report.
// json::array keeps the single boot a list of one.
json Report(const json &Events) {
  json Texts = json::array();
  for (const json &E : Events) {
    if (E["kind"] == "misuse") Texts.push_back(E["text"]);
  }
  return {{"boots", json::array({{{"decisions", json::array()}, {"events", Events}, {"misuse", Texts}}})}};
}

// The address stands in the text and again as data.buffer, so a difference left in either place
// would show up.
const json kVariable = {{"index", 0u}, {"time_us", 0}, {"kind", "variable"}, {"text", "GetVariable(\"BootOrder\") at 0x7F12345678AB"},
                        {"hook_call", nullptr}, {"data", {{"op", "get"}, {"buffer", 0x7F12345678ABull}}}};
const json kEmulator = {{"index", 0u}, {"time_us", 0}, {"kind", "emulator"}, {"text", "driver: the image"}, {"hook_call", nullptr},
                        {"data", json::object()}};

TEST(ReportComparisonTest, LeavesOutWhatTheBuildsMayDifferInAndNothingElse) {
  const std::string Rule = "rewrites \"DriverOrder\" with attributes 7, stored with 3";
  const json Host = Report({kVariable, Misuse(Rule, "PruneDriverOrder")});
  const struct {
    const char *What;
    json Image;
    const char *Difference;  // part of the message; "" when the reports count as the same
  } Cases[] = {
      {"the same", Host, ""},
      {"the misuse named by the function it was inlined into", Report({kVariable, Misuse(Rule, "DriverOptionCallback")}), ""},
      {"another address, and the image's own line",
       Report({kEmulator, [] {
                 // kEmulator takes index 0 in this report, so the variable event moves to 1 and
                 // the misuse to 2. The shifted numbers must not count as a difference either.
                 json V = kVariable;
                 V["index"] = 1u;
                 V["text"] = "GetVariable(\"BootOrder\") at 0x200000010000";
                 V["data"]["buffer"] = 0x200000010000ull;
                 return V;
               }(),
               [&] {
                 json M = Misuse(Rule, "PruneDriverOrder");
                 M["index"] = 2u;
                 return M;
               }()}),
       ""},
      {"another rule broken", Report({kVariable, Misuse("writes \"DriverOrder\" at TPL_NOTIFY", "PruneDriverOrder")}),
       "SetVariable: writes \"DriverOrder\" at TPL_NOTIFY"},
      {"a misuse the host build does not make", Report({kVariable, Misuse(Rule, "PruneDriverOrder"), [&] {
                                                         // The same misuse a second time, as a third event.
                                                         // Its rule is already known from the host's report,
                                                         // so only the number of occurrences tells the two
                                                         // reports apart.
                                                         json M = Misuse(Rule, "PruneDriverOrder");
                                                         M["index"] = 2u;
                                                         return M;
                                                       }()}),
       "the first extra one: [misuse]"},
      {"a misuse in place of an event", Report({Misuse(Rule, "PruneDriverOrder"), Misuse(Rule, "PruneDriverOrder")}),
       "a misuse in the image's run only"},
  };
  for (const auto &C : Cases) {
    // Both reports go through the same normalization first, so whatever still differs is something
    // the two builds should share.
    const std::string Difference = hooksim::FirstDifference(hooksim::Normalized(Host), hooksim::Normalized(C.Image));
    // The empty case needs its own branch: searching for an empty string succeeds in every text,
    // so the find below would pass whatever the message said.
    if (std::string(C.Difference).empty()) {
      EXPECT_EQ(Difference, "") << C.What;
    } else {
      EXPECT_NE(Difference.find(C.Difference), std::string::npos) << C.What << ":\n" << Difference;
    }
  }
}

}  // namespace
