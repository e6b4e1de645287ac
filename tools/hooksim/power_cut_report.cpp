/*
 * Renders the result of a power-cut run as indented text or as JSON, from the same list of breaks.
 * The text looks up the cut point of a break through PointOf and describes it in place. The JSON
 * gives the point's number in the break and lists the points apart, so a reader joins the two by
 * number.
 */
#include "power_cut_report.h"

#include <sstream>

namespace hooksim {
namespace {

std::string Plural(uint64_t N, const std::string &One, const std::string &Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

// Numbers count from 1, so point 3 is Points[2]. Zero and numbers past the end give nullptr. The
// pointer leads into R.Points and lives as long as R.
const sim::CutPoint *PointOf(const sim::PowerCutResult &R, uint64_t Number) {
  return Number == 0 || Number > R.Points.size() ? nullptr : &R.Points[Number - 1];
}

}  // namespace

std::string PowerCutText(const sim::PowerCutResult &R) {
  std::ostringstream Out;
  Out << "power cut of " << (R.Scenario.empty() ? "the scenario" : "\"" + R.Scenario + "\"") << ": "
      << Plural(R.Points.size(), "point", "points") << ", " << Plural(R.Runs, "run", "runs") << ", " << R.Breaks.size()
      << " broke a rule (" << Plural(R.Continuations, "start", "starts") << " after a cut, "
      << Plural(R.BootsRun, "boot", "boots") << ", " << Plural(R.Jobs, "worker", "workers") << ", ";
  // Together with std::fixed this prints the seconds with two decimals, 1.5 as "1.50".
  Out.precision(2);
  Out << std::fixed << R.Seconds << " s)\n";
  for (const sim::PowerCutBreak &B : R.Breaks) {
    const sim::CutPoint *P = PointOf(R, B.Point);
    if (P == nullptr) {
      Out << "  without a cut:\n";
    } else {
      // "it" stands for the step named in the brackets, used when the point has no variable.
      // P->Boot counts from 0 and is shown from 1.
      Out << "  point " << P->Number << ", power lost just " << (B.After ? "after" : "before") << " "
          << (P->Variable.empty() ? "it" : "the write") << " (boot " << P->Boot + 1 << ": " << P->What << "):\n";
    }
    for (const sim::RuleBreak &W : B.What) {
      Out << "    " << W.Rule << ": " << (W.Variable.empty() ? "" : W.Variable + ": ") << W.Text << "\n";
    }
  }
  return Out.str();
}

nlohmann::json PowerCutJson(const sim::PowerCutResult &R) {
  nlohmann::json Points = nlohmann::json::array();
  for (const sim::CutPoint &P : R.Points) {
    Points.push_back({{"point", P.Number}, {"boot", P.Boot + 1}, {"what", P.What}, {"variable", P.Variable}});
  }
  nlohmann::json Breaks = nlohmann::json::array();
  for (const sim::PowerCutBreak &B : R.Breaks) {
    nlohmann::json Broke = nlohmann::json::array();
    for (const sim::RuleBreak &W : B.What) Broke.push_back({{"rule", W.Rule}, {"variable", W.Variable}, {"text", W.Text}});
    // Point 0 is the run without a cut, so it is tested first and After has no say there.
    Breaks.push_back({{"point", B.Point}, {"when", B.Point == 0 ? "uncut" : B.After ? "after" : "before"}, {"broke", Broke}});
  }
  return {{"scenario", R.Scenario}, {"points", Points},          {"runs", R.Runs},       {"starts", R.Continuations},
          {"boots", R.BootsRun},    {"seconds", R.Seconds},      {"jobs", R.Jobs},       {"breaks", Breaks}};
}

}  // namespace hooksim
