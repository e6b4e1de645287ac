// The image's SHA-256 against the published test vectors and against OpenSSL's over every
// length around the block and padding boundaries, random lengths up to a few MiB, inputs that
// start at every alignment, and messages fed in pieces that cut blocks anywhere. The input is
// an exactly sized heap block, so the address sanitizer catches a read past its end.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/sha256.h"

namespace {

using Digest = std::array<UINT8, SHA256_DIGEST_SIZE>;

// Hashes the same bytes with the image's code and with OpenSSL and compares the two digests, or
// compares the image's digest with a published one in hex. Ours and OpenSsl take the same
// arguments and return a Digest by value, so a test can compare them directly.
Digest Ours(const UINT8 *Data, size_t Length) {
  Digest Out;
  // A digest byte the hash leaves unwritten keeps 0xA5 and shows up as a mismatch.
  Out.fill(0xA5);
  Sha256HashAll(Data, Length, Out.data());
  return Out;
}

Digest OpenSsl(const UINT8 *Data, size_t Length) {
  Digest Out{};
  unsigned int Size = 0;
  // EVP_Digest returns 1 on success. ASSERT cannot be used here because the function returns a
  // value.
  EXPECT_EQ(EVP_Digest(Data, Length, Out.data(), &Size, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(Size, SHA256_DIGEST_SIZE);
  return Out;
}

std::string Hex(const Digest &D) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Out;
  for (UINT8 B : D) {
    // The high nibble goes first, so 0xBA becomes "ba".
    Out += kDigits[B >> 4];
    Out += kDigits[B & 0xF];
  }
  return Out;
}

std::vector<UINT8> Bytes(const std::string &Text) { return std::vector<UINT8>(Text.begin(), Text.end()); }

TEST(Sha256Test, PublishedVectors) {
  struct Vector {
    std::vector<UINT8> Message;
    const char *Digest;
  };
  const Vector Vectors[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Bytes("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::vector<UINT8>(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector &V : Vectors) {
    // The empty message is passed as a null pointer with length 0, which the hash must accept.
    EXPECT_EQ(Hex(Ours(V.Message.empty() ? nullptr : V.Message.data(), V.Message.size())), V.Digest)
        << V.Message.size() << " bytes";
  }
}

TEST(Sha256Test, AgreesWithOpenSslAtEveryLengthAroundTheBlockAndPaddingBoundaries) {
  // The fixed seed gives the same messages on each run, so a failure can be repeated.
  std::mt19937 Random(12);
  // Runs from 0 to 193 bytes. At 55 bytes the 0x80 byte and the 8-byte length still fit in the
  // block; at 56 the padding needs another one.
  for (size_t Length = 0; Length <= 3 * 64 + 1; ++Length) {
    std::vector<UINT8> Message(Length);
    for (UINT8 &B : Message) B = static_cast<UINT8>(Random());
    EXPECT_EQ(Ours(Message.data(), Length), OpenSsl(Message.data(), Length)) << Length << " bytes";
  }
}

TEST(Sha256Test, AgreesWithOpenSslAtRandomLengthsAndAlignments) {
  std::mt19937_64 Random(1234);
  for (int Round = 0; Round < 40; ++Round) {
    // Thirty rounds stay below 100000 bytes, the last ten go up to just under 4 MiB.
    const size_t Length = Round < 30 ? Random() % 100000 : Random() % (4 << 20);
    const size_t Skew = Random() % 8;
    std::vector<UINT8> Buffer(Skew + Length);
    for (UINT8 &B : Buffer) B = static_cast<UINT8>(Random());
    const UINT8 *Message = Buffer.data() + Skew;
    EXPECT_EQ(Ours(Message, Length), OpenSsl(Message, Length)) << Length << " bytes at offset " << Skew;
  }
}

// The capsule check feeds an image in three pieces (before its record, the record's copy, the
// rest): any cut, a piece of every length around a block, and empty pieces.
TEST(Sha256Test, AMessageFedInPiecesHashesAsAWhole) {
  std::mt19937_64 Random(77);
  for (int Round = 0; Round < 300; ++Round) {
    const size_t Length = Round < 200 ? Random() % 400 : Random() % 100000;
    std::vector<UINT8> Message(Length);
    for (UINT8 &B : Message) B = static_cast<UINT8>(Random());
    SHA256_CONTEXT Context;
    Sha256Init(&Context);
    for (size_t At = 0; At < Length;) {
      const size_t Piece = std::min<size_t>(Length - At, Random() % 3 == 0 ? 0 : Random() % 140);
      std::vector<UINT8> Exact(Message.begin() + At, Message.begin() + At + Piece);  // read past it and ASan stops
      Sha256Update(&Context, Exact.empty() ? nullptr : Exact.data(), Piece);
      At += Piece;
    }
    Digest Out;
    Sha256Final(&Context, Out.data());
    EXPECT_EQ(Out, OpenSsl(Message.data(), Length)) << Length << " bytes, round " << Round;
  }
}

TEST(Sha256Test, OneChangedBitChangesTheDigest) {
  std::vector<UINT8> Message(0x900000, 0);
  const Digest Before = Ours(Message.data(), Message.size());
  // Flips one bit of byte 0x8EFE16, inside the 0x900000 bytes hashed.
  Message[0x8EFE00 + 22] ^= 0x02;
  EXPECT_NE(Ours(Message.data(), Message.size()), Before);
  EXPECT_EQ(Ours(Message.data(), Message.size()), OpenSsl(Message.data(), Message.size()));
}

}  // namespace
