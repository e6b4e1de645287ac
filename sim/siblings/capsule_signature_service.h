// The sibling signature service, CAPSULE_SIGNATURE_PROTOCOL, backed by OpenSSL: an RSA-2048
// public-key operation on the 256-byte signature with the key it is given, writing the 32-byte
// SHA-256 digest that a PKCS#1 v1.5 signature carries and answering EFI_SUCCESS, or writing 32
// zero bytes and answering EFI_SECURITY_VIOLATION when it has no key or the signature does not
// decode under it. It can instead write a given digest, or answer a given status whatever
// happened (a service that reports success for a signature it could not decode, say). Every
// call is recorded ("signature" events).
#pragma once

#include <optional>
#include <string>

#include "capsule_signature.h"
#include "host/capsule/rsa_key.h"

namespace sim {

class Platform;

struct SignatureServiceConfig {
  std::optional<mkcapsule::RsaKey> PublicKey;
  std::string KeyLabel;  // how the trace names the key
  std::optional<mkcapsule::Digest> FixedDigest;
  std::optional<EFI_STATUS> Status;  // default: by whether a digest was recovered
};

// Installs the service on a new handle; the platform keeps it.
CAPSULE_SIGNATURE_PROTOCOL *InstallCapsuleSignatureService(Platform &P, SignatureServiceConfig Config);

}  // namespace sim
