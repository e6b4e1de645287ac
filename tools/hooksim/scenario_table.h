// hooksim DIR, or several scenario files: one row per scenario (its file, its boots, how the
// run ended, the exit status it would have had alone), and the worst of them last, which is
// hooksim's exit status.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hooksim {

struct ScenarioRow {
  std::string File;
  std::optional<size_t> Boots;  // none when the file could not be read
  int Status = 0;
};

class ScenarioTable {
 public:
  std::string Heading() const;
  void Add(const ScenarioRow &Row) { Rows_.push_back(Row); }
  std::string Line(const ScenarioRow &Row) const;
  // "worst: misuse (exit status 6), 3 of 32 scenarios did not complete"
  std::string Footer() const;
  // {"scenarios": [{"scenario", "boots", "result", "exit_status"}], "exit_status"}
  nlohmann::json Json() const;
  int Worst() const;

 private:
  std::vector<ScenarioRow> Rows_;
};

}  // namespace hooksim
