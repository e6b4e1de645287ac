/*
 * Collects one row per scenario and renders the rows as an aligned text table or as JSON. Line
 * formats whatever row it is given and doesn't store it, while Worst, Footer and Json see only the
 * rows passed to Add.
 */
#include "scenario_table.h"

#include <algorithm>
#include <cstdio>

#include "outcome.h"
#include "sim/trace/printable_text.h"

namespace hooksim {
namespace {

constexpr int kFileWidth = 44;

// Status words as a person reads them.
std::string Result(int Status) {
  std::string Word = StatusWord(Status);
  std::replace(Word.begin(), Word.end(), '_', ' ');
  return Word;
}

}  // namespace

std::string ScenarioTable::Heading() const {
  char Line[128];
  // The widths here must match those in Line, or the headings shift off their columns.
  std::snprintf(Line, sizeof(Line), "%-*s %6s  %-16s %s\n", kFileWidth, "scenario", "boots", "result", "exit status");
  return Line;
}

std::string ScenarioTable::Line(const ScenarioRow &Row) const {
  const std::string File = sim::PrintableLine(Row.File);
  const std::string Boots = Row.Boots ? std::to_string(*Row.Boots) : "-";
  char Line[128];
  // The name stays out of this fixed buffer because it can be any length. A 40-character name gets
  // 4 spaces of padding, and one of 44 or more gets none.
  std::snprintf(Line, sizeof(Line), " %6s  %-16s %d\n", Boots.c_str(), Result(Row.Status).c_str(), Row.Status);
  // A long name keeps its whole text; the columns follow it.
  return File + std::string(File.size() < static_cast<size_t>(kFileWidth) ? kFileWidth - File.size() : 0, ' ') + Line;
}

int ScenarioTable::Worst() const {
  int Worst = kAllCompleted;
  // A larger status counts as worse. A table without rows yields kAllCompleted.
  for (const ScenarioRow &Row : Rows_) Worst = std::max(Worst, Row.Status);
  return Worst;
}

std::string ScenarioTable::Footer() const {
  const size_t Other = std::count_if(Rows_.begin(), Rows_.end(), [](const ScenarioRow &R) { return R.Status != kAllCompleted; });
  return "worst: " + Result(Worst()) + " (exit status " + std::to_string(Worst()) + "), " + std::to_string(Other) + " of " +
         std::to_string(Rows_.size()) + " scenarios did not complete\n";
}

nlohmann::json ScenarioTable::Json() const {
  nlohmann::json Rows = nlohmann::json::array();
  for (const ScenarioRow &Row : Rows_) {
    // An unknown boot count becomes null here, where the text table shows "-".
    Rows.push_back({{"scenario", sim::PrintableText(Row.File)},
                    {"boots", Row.Boots ? nlohmann::json(*Row.Boots) : nlohmann::json()},
                    {"result", StatusWord(Row.Status)},
                    {"exit_status", Row.Status}});
  }
  return {{"scenarios", Rows}, {"exit_status", Worst()}};
}

}  // namespace hooksim
