// RSA-2048 keys known by a name for the length of one run: a scenario signs a capsule with
// "update key" and gives the signature service the same "update key". Each name's key is
// made the first time it is asked for; nothing is stored or built in.
#pragma once

#include <string>

#include "host/capsule/rsa_key.h"

namespace sim {

const mkcapsule::RsaKey &NamedKey(const std::string &Name);

}  // namespace sim
