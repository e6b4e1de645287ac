#include "sim/siblings/named_keys.h"

#include <map>

namespace sim {
namespace {
uint64_t &KeySeed() {
  static uint64_t Seed = 0;
  return Seed;
}
std::map<std::string, mkcapsule::RsaKey> &Keys() {
  static std::map<std::string, mkcapsule::RsaKey> K;
  return K;
}
}  // namespace

void SetNamedKeySeed(uint64_t Seed) {
  if (Seed != KeySeed()) Keys().clear();
  KeySeed() = Seed;
}

uint64_t NamedKeySeed() { return KeySeed(); }

const mkcapsule::RsaKey &NamedKey(const std::string &Name) {
  auto It = Keys().find(Name);
  if (It == Keys().end()) It = Keys().emplace(Name, mkcapsule::RsaKey::FromSeed(std::to_string(KeySeed()) + "/" + Name)).first;
  return It->second;
}

}  // namespace sim
