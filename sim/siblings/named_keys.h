// RSA-2048 keys known by a name: a scenario signs a capsule with "update key" and gives the
// signature service the same "update key". Each name's key is made from the name the first
// time it is asked for, so that every run and every boot signs alike and two runs of one
// scenario give the same report; nothing is stored or built in.
#pragma once

#include <string>

#include "host/capsule/rsa_key.h"

namespace sim {

const mkcapsule::RsaKey &NamedKey(const std::string &Name);

}  // namespace sim
