// RSA-2048 keys known by a name for the length of one run: a scenario signs a capsule with
// "update key" and gives the signature service the same "update key". Each name's key is
// made the first time it is asked for, from the name and the run's key seed, so that two runs
// with the same seed make the same keys; nothing is stored or built in.
#pragma once

#include <cstdint>
#include <string>

#include "host/capsule/rsa_key.h"

namespace sim {

const mkcapsule::RsaKey &NamedKey(const std::string &Name);
// The seed the keys are made from (default 0); set it before the first key is asked for.
void SetNamedKeySeed(uint64_t Seed);
uint64_t NamedKeySeed();

}  // namespace sim
