/*
 * Builds keys on demand in a function-local map and returns references that stay valid while other
 * names are added.
 */
#include "sim/siblings/named_keys.h"

#include <map>

namespace sim {

const mkcapsule::RsaKey &NamedKey(const std::string &Name) {
  static std::map<std::string, mkcapsule::RsaKey> Keys;
  auto It = Keys.find(Name);
  if (It == Keys.end()) It = Keys.emplace(Name, mkcapsule::RsaKey::FromSeed("named test key: " + Name)).first;
  return It->second;
}

}  // namespace sim
