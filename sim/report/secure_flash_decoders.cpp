// Decoders of the secure-flash policy variable, for the trace and the report.
#include <cstdio>

#include "core/platform_variables.h"
#include "host/capsule/rsa_key.h"
#include "sim/trace/guid_names.h"
#include "sim/trace/variable_describe.h"

namespace sim {
namespace {

// The record is read as four little-endian flag bytes, one valid byte and a 32-byte digest, 37
// bytes in all; anything shorter is shown as hex instead of being read past its end.
std::string DescribePolicy(const std::vector<uint8_t> &D) {
  if (D.size() < 37) return "short policy record: " + HexBytes(D.data(), D.size());
  char Flags[16];
  std::snprintf(Flags, sizeof(Flags), "0x%08X", D[0] | (D[1] << 8) | (D[2] << 16) | (static_cast<unsigned>(D[3]) << 24));
  return std::string("RequiredImageFlags ") + Flags + ", ExpectedDigestValid " + std::to_string(D[4]) +
         ", ExpectedDigest " + mkcapsule::ToHex(D.data() + 5, 32) + (D.size() > 40 ? " (larger than 40 bytes)" : "");
}

// Initialising this constant registers the decoder, so no other code has to call it.
const bool kRegistered = [] {
  RegisterVariableDecoder(kSecureFlashPolicyName, gSecureFlashPolicyVariableGuid, DescribePolicy);
  return true;
}();

}  // namespace
}  // namespace sim
