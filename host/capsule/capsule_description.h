// The JSON description of a capsule, read into a CapsuleLayout. Shared by mkcapsule --json and
// the scenario files of the simulator, which describe their capsules the same way. Unknown
// fields are errors; a DescriptionError names the field and what was expected.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "host/capsule/capsule_builder.h"

namespace mkcapsule {

struct DescriptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Turns a signing key reference into a key: Field is "key" (a name the caller gives meaning)
// or "key_file" (a PEM file path).
using KeyResolver = std::function<RsaKey(const std::string &Field, const std::string &Value)>;

// Path prefixes the field names in errors ("capsule" gives "capsule.files[0].image.size", ""
// gives "files[0].image.size").
CapsuleLayout ParseCapsuleDescription(const nlohmann::json &Json, const KeyResolver &Keys, const std::string &Path = "capsule");

}  // namespace mkcapsule
