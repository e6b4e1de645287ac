/*
 * Keeps the origin of the current scenario in one process-wide string, which must be set before
 * the base directory is asked for, and resolves relative file names.
 */
#include "sim/scenario/scenario_files.h"

#include <filesystem>

namespace sim {
namespace {
std::string &Origin() {
  static std::string O;
  return O;
}
}  // namespace

void SetScenarioOrigin(const std::string &O) { Origin() = O; }
const std::string &ScenarioOrigin() { return Origin(); }

std::string ScenarioBaseDirectory() {
  const std::filesystem::path P(Origin());
  // "maps/boot.json" gives "maps"; a bare "boot.json" or a name in parentheses gives ".".
  if (Origin().empty() || Origin().front() == '(' || !P.has_parent_path()) return ".";
  return P.parent_path().string();
}

std::string ResolveScenarioPath(const std::string &BaseDir, const std::string &Path) {
  const std::filesystem::path P(Path);
  return P.is_absolute() ? Path : (std::filesystem::path(BaseDir) / P).string();
}

}  // namespace sim
