// Where the scenario being read came from, so that files it names (capsules, keys) are found
// beside it, and errors name it.
#pragma once

#include <string>

#include "host/capsule/rsa_key.h"

namespace sim {

void SetScenarioOrigin(const std::string &Origin);
// The file name given to ParseScenario ("(built-in typical boot)" for the built-in one).
const std::string &ScenarioOrigin();
// The scenario file's directory, or the current directory.
std::string ScenarioBaseDirectory();
// Path as it is when absolute, else relative to BaseDir.
std::string ResolveScenarioPath(const std::string &BaseDir, const std::string &Path);
// The PEM key file Name names (beside the scenario file), read within the limit of a PEM key
// (host/files/bounded_file.h). Throws std::runtime_error "Name: reason" for a file that is
// missing, too large or no RSA-2048 key.
mkcapsule::RsaKey ReadScenarioKeyFile(const std::string &Name);

}  // namespace sim
