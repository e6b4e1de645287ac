#include "host/capsule/rsa_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <stdexcept>

#include "host/files/bounded_file.h"

namespace mkcapsule {
namespace {

// Takes the oldest entry of the thread's OpenSSL error queue. Errors left over from an earlier
// attempt would be reported instead of the current one, which is why expected failures clear the
// queue.
[[noreturn]] void Fail(const std::string &What) {
  char Buf[256];
  ERR_error_string_n(ERR_get_error(), Buf, sizeof(Buf));
  throw std::runtime_error(What + ": " + Buf);
}

struct CtxFree {
  void operator()(EVP_PKEY_CTX *C) const { EVP_PKEY_CTX_free(C); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
struct BioFree {
  void operator()(BIO *B) const { BIO_free(B); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// The pointer from BIO_get_mem_data belongs to the BIO, so the text is copied out before the BIO
// is freed.
std::string BioText(BIO *B) {
  char *Data = nullptr;
  const long N = BIO_get_mem_data(B, &Data);
  return std::string(Data, static_cast<size_t>(N));
}

}  // namespace

// Defined here because rsa_key.h only declares EVP_PKEY and does not include OpenSSL.
void RsaKey::Free::operator()(EVP_PKEY *K) const { EVP_PKEY_free(K); }

Digest Sha256(const uint8_t *Data, size_t Size) {
  Digest D{};
  unsigned int Len = 0;
  if (EVP_Digest(Data, Size, D.data(), &Len, EVP_sha256(), nullptr) != 1 || Len != D.size()) Fail("SHA-256");
  return D;
}

// Writes the high half of a byte first, without separators: 0x3A gives "3a". Empty input gives an
// empty string.
std::string ToHex(const uint8_t *Data, size_t Size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Out;
  for (size_t I = 0; I < Size; ++I) {
    Out += kDigits[Data[I] >> 4];
    Out += kDigits[Data[I] & 15];
  }
  return Out;
}

RsaKey RsaKey::Generate() {
  EVP_PKEY *K = EVP_RSA_gen(2048);
  if (K == nullptr) Fail("RSA-2048 key generation");
  RsaKey Key;
  // A shared_ptr does not carry its deleter in its type, so Free has to be passed at each reset;
  // the default would apply delete to an OpenSSL object.
  Key.Key_.reset(K, Free{});
  Key.Private_ = true;
  return Key;
}

namespace {

struct BnFree {
  void operator()(BIGNUM *B) const { BN_clear_free(B); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
  void operator()(BN_CTX *C) const { BN_CTX_free(C); }
};

Bn NewBn() {
  Bn B(BN_new());
  if (!B) Fail("BIGNUM");
  return B;
}

// SHA-256 of the seed and a counter, block after block: the same seed gives the same bytes.
class SeedStream {
 public:
  explicit SeedStream(std::string Seed) : Seed_(std::move(Seed)) {}
  void Fill(uint8_t *Out, size_t Size) {
    for (size_t Done = 0; Done < Size;) {
      std::string Block = Seed_;
      for (int I = 0; I < 8; ++I) Block += static_cast<char>(Counter_ >> (8 * I));
      ++Counter_;
      const Digest D = Sha256(reinterpret_cast<const uint8_t *>(Block.data()), Block.size());
      const size_t N = std::min(D.size(), Size - Done);
      std::copy(D.begin(), D.begin() + static_cast<std::ptrdiff_t>(N), Out + Done);
      Done += N;
    }
  }

 private:
  std::string Seed_;
  uint64_t Counter_ = 0;
};

// A 1024-bit prime p with gcd(p - 1, E) = 1: the first one from an odd start whose two top
// bits are set (so that the product of two is 2048 bits long).
Bn SeededPrime(SeedStream &Stream, const BIGNUM *E, BN_CTX *Ctx) {
  uint8_t Start[128];
  Stream.Fill(Start, sizeof(Start));
  Start[0] |= 0xC0;
  Start[sizeof(Start) - 1] |= 1;
  Bn P(BN_bin2bn(Start, sizeof(Start), nullptr));
  Bn PMinus1 = NewBn(), Gcd = NewBn();
  if (!P) Fail("BIGNUM");
  for (;;) {
    if (BN_check_prime(P.get(), Ctx, nullptr) == 1) {
      if (BN_sub(PMinus1.get(), P.get(), BN_value_one()) != 1 || BN_gcd(Gcd.get(), PMinus1.get(), E, Ctx) != 1) Fail("BIGNUM");
      if (BN_is_one(Gcd.get())) return P;
    }
    if (BN_add_word(P.get(), 2) != 1) Fail("BIGNUM");
  }
}

}  // namespace

RsaKey RsaKey::FromSeed(const std::string &Seed) {
  std::unique_ptr<BN_CTX, BnCtxFree> BnCtx(BN_CTX_new());
  if (!BnCtx) Fail("BN_CTX");
  Bn E = NewBn();
  if (BN_set_word(E.get(), 65537) != 1) Fail("BIGNUM");
  SeedStream Stream("mkcapsule RSA-2048 key\n" + Seed);
  Bn P = SeededPrime(Stream, E.get(), BnCtx.get());
  Bn Q = SeededPrime(Stream, E.get(), BnCtx.get());
  while (BN_cmp(P.get(), Q.get()) == 0) Q = SeededPrime(Stream, E.get(), BnCtx.get());
  if (BN_cmp(P.get(), Q.get()) < 0) std::swap(P, Q);  // p > q, as the CRT coefficient expects
  Bn N = NewBn(), Phi = NewBn(), P1 = NewBn(), Q1 = NewBn(), D = NewBn(), Dp = NewBn(), Dq = NewBn(), Qinv = NewBn();
  if (BN_mul(N.get(), P.get(), Q.get(), BnCtx.get()) != 1 || BN_sub(P1.get(), P.get(), BN_value_one()) != 1 ||
      BN_sub(Q1.get(), Q.get(), BN_value_one()) != 1 || BN_mul(Phi.get(), P1.get(), Q1.get(), BnCtx.get()) != 1 ||
      BN_mod_inverse(D.get(), E.get(), Phi.get(), BnCtx.get()) == nullptr ||
      BN_mod(Dp.get(), D.get(), P1.get(), BnCtx.get()) != 1 || BN_mod(Dq.get(), D.get(), Q1.get(), BnCtx.get()) != 1 ||
      BN_mod_inverse(Qinv.get(), Q.get(), P.get(), BnCtx.get()) == nullptr) {
    Fail("RSA key from a seed");
  }
  OSSL_PARAM_BLD *Builder = OSSL_PARAM_BLD_new();
  if (Builder == nullptr || OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_N, N.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_E, E.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_D, D.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_FACTOR1, P.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_FACTOR2, Q.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_EXPONENT1, Dp.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_EXPONENT2, Dq.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, Qinv.get()) != 1) {
    OSSL_PARAM_BLD_free(Builder);
    Fail("RSA key parameters");
  }
  OSSL_PARAM *Params = OSSL_PARAM_BLD_to_param(Builder);
  OSSL_PARAM_BLD_free(Builder);
  Ctx C(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY *K = nullptr;
  const bool Ok = Params != nullptr && C && EVP_PKEY_fromdata_init(C.get()) == 1 &&
                  EVP_PKEY_fromdata(C.get(), &K, EVP_PKEY_KEYPAIR, Params) == 1;
  OSSL_PARAM_free(Params);
  if (!Ok) Fail("RSA key from its parameters");
  RsaKey Key;
  Key.Key_.reset(K, Free{});
  Key.Private_ = true;
  return Key;
}

RsaKey RsaKey::FromPem(const std::string &Pem) {
  RsaKey Key;
  {
    Bio B(BIO_new_mem_buf(Pem.data(), static_cast<int>(Pem.size())));
    if (EVP_PKEY *K = PEM_read_bio_PrivateKey(B.get(), nullptr, nullptr, nullptr)) {
      Key.Key_.reset(K, Free{});
      Key.Private_ = true;
    }
  }
  if (!Key.Key_) {
    ERR_clear_error();
    Bio B(BIO_new_mem_buf(Pem.data(), static_cast<int>(Pem.size())));
    EVP_PKEY *K = PEM_read_bio_PUBKEY(B.get(), nullptr, nullptr, nullptr);
    if (K == nullptr) {
      ERR_clear_error();
      throw std::runtime_error("not a PEM key: neither a private key nor a public key block reads from it");
    }
    Key.Key_.reset(K, Free{});
  }
  if (EVP_PKEY_get_base_id(Key.Key_.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(Key.Key_.get()) != 2048) {
    throw std::runtime_error("not an RSA-2048 key");
  }
  return Key;
}

RsaKey RsaKey::FromPemFile(const std::string &Path) {
  std::string Pem;
  try {
    Pem = files::ReadBoundedFile(Path, files::kMaxPemKeyBytes, "a PEM key");
  } catch (const files::FileError &E) {
    throw std::runtime_error(E.what());
  }
  try {
    return FromPem(Pem);
  } catch (const std::runtime_error &E) {
    throw std::runtime_error(Path + ": " + E.what());
  }
}

std::string RsaKey::PrivatePem() const {
  if (!Private_) throw std::runtime_error("the key has no private part");
  Bio B(BIO_new(BIO_s_mem()));
  // No cipher or passphrase is given, so the private key is written unencrypted.
  if (PEM_write_bio_PrivateKey(B.get(), Key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) Fail("PEM");
  return BioText(B.get());
}

std::string RsaKey::PublicPem() const {
  Bio B(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PUBKEY(B.get(), Key_.get()) != 1) Fail("PEM");
  return BioText(B.get());
}

std::array<uint8_t, 256> RsaKey::Modulus() const {
  BIGNUM *N = nullptr;
  if (EVP_PKEY_get_bn_param(Key_.get(), OSSL_PKEY_PARAM_RSA_N, &N) != 1) Fail("RSA modulus");
  std::array<uint8_t, 256> Out{};
  // Pads with leading zeros to the full 256 bytes and writes the most significant byte first. N
  // was allocated by the call above and must be freed here.
  BN_bn2binpad(N, Out.data(), static_cast<int>(Out.size()));
  BN_free(N);
  return Out;
}

Signature RsaKey::Sign(const Digest &D) const {
  if (!Private_) throw std::runtime_error("signing needs a private key");
  Ctx C(EVP_PKEY_CTX_new(Key_.get(), nullptr));
  // Naming SHA-256 makes OpenSSL put the digest's algorithm identifier into the padded block;
  // without it the bare 32 bytes would be signed. This padding has no random part, so the same key
  // and digest give the same signature.
  if (!C || EVP_PKEY_sign_init(C.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(C.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(C.get(), EVP_sha256()) != 1) {
    Fail("RSA signing set-up");
  }
  Signature S{};
  // Passes the buffer's capacity in and receives the length written.
  size_t Len = S.size();
  if (EVP_PKEY_sign(C.get(), S.data(), &Len, D.data(), D.size()) != 1 || Len != S.size()) Fail("RSA signing");
  return S;
}

// Success says which digest the signature carries, not that it matches some content; that
// comparison is left to the caller. A failed set-up throws, while a signature that does not decode
// returns nothing.
std::optional<Digest> RsaKey::RecoverDigest(const uint8_t *Sig, size_t Size) const {
  Ctx C(EVP_PKEY_CTX_new(Key_.get(), nullptr));
  if (!C || EVP_PKEY_verify_recover_init(C.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(C.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(C.get(), EVP_sha256()) != 1) {
    Fail("RSA public-key operation set-up");
  }
  std::array<uint8_t, 256> Out{};
  size_t Len = Out.size();
  if (EVP_PKEY_verify_recover(C.get(), Out.data(), &Len, Sig, Size) != 1 || Len != 32) {
    // A signature that does not decode is an expected outcome, so its errors must not stay queued
    // for a later Fail.
    ERR_clear_error();
    return std::nullopt;
  }
  Digest D{};
  std::copy(Out.begin(), Out.begin() + 32, D.begin());
  return D;
}

}  // namespace mkcapsule
