#include "sim/scenario/scenario_files.h"

#include <filesystem>
#include <stdexcept>

#include "host/files/bounded_file.h"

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

mkcapsule::RsaKey ReadScenarioKeyFile(const std::string &Name) {
  std::string Pem;
  try {
    Pem = files::ReadBoundedFile(ResolveScenarioPath(ScenarioBaseDirectory(), Name), files::kMaxPemKeyBytes, "a PEM key");
  } catch (const files::FileError &E) {
    throw std::runtime_error(Name + ": " + E.Why);
  }
  try {
    return mkcapsule::RsaKey::FromPem(Pem);
  } catch (const std::runtime_error &E) {
    // The key reader's own words, without the cryptography library's error text after them.
    const std::string What = E.what();
    throw std::runtime_error(Name + ": " + What.substr(0, What.find(": ")));
  }
}

}  // namespace sim
