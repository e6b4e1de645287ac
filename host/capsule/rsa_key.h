// RSA-2048 keys for signing test capsules and for the simulated signature service: generated
// at run time or read from PEM files, never built into anything.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace mkcapsule {

using Digest = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 256>;

Digest Sha256(const uint8_t *Data, size_t Size);
inline Digest Sha256(const std::vector<uint8_t> &Bytes) { return Sha256(Bytes.data(), Bytes.size()); }
std::string ToHex(const uint8_t *Data, size_t Size);
template <size_t N>
std::string ToHex(const std::array<uint8_t, N> &A) { return ToHex(A.data(), N); }

class RsaKey {
 public:
  // A fresh RSA-2048 key pair.
  static RsaKey Generate();
  // The key a seed stands for: the same seed always gives the same key, so that runs that
  // make their keys from a seed can be repeated byte for byte. For tests and simulations only.
  static RsaKey FromSeed(const std::string &Seed);
  // A private or public key from PEM text or a PEM file (at most 64 KiB, refused before it is
  // read when larger); throws std::runtime_error, whose text names the file and the reason.
  static RsaKey FromPem(const std::string &Pem);
  static RsaKey FromPemFile(const std::string &Path);

  bool HasPrivateKey() const { return Private_; }
  std::string PrivatePem() const;
  std::string PublicPem() const;
  // The 256-byte modulus, most significant byte first.
  std::array<uint8_t, 256> Modulus() const;
  // PKCS#1 v1.5 signature of a SHA-256 digest (the digest is not hashed again).
  Signature Sign(const Digest &D) const;
  // The public-key operation: the SHA-256 digest a PKCS#1 v1.5 signature carries, or nothing
  // when the signature does not decode under this key.
  std::optional<Digest> RecoverDigest(const uint8_t *Sig, size_t Size) const;

 private:
  struct Free {
    void operator()(EVP_PKEY *K) const;
  };
  std::shared_ptr<EVP_PKEY> Key_;
  bool Private_ = false;
};

}  // namespace mkcapsule
