// SHA-256 as FIPS 180-4 defines it: whole 64-byte blocks are compressed straight from the
// caller's buffer, and only a partial block and the padding are copied into the context.
// Kept small rather than fast: the loops stay rolled.
#include "lib/sha256.h"

namespace {
constexpr UINTN kBlockSize = 64;
constexpr UINTN kLengthFieldSize = 8;

constexpr UINT32 kInitialHash[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                    0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr UINT32 kRoundConstants[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};

// Count must stay within 1 to 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
constexpr UINT32 RotateRight(UINT32 Value, unsigned Count) { return (Value >> Count) | (Value << (32 - Count)); }

UINT32 ReadBigEndian32(const UINT8 *Bytes) {
  // Each byte is widened before shifting, since a UINT8 promotes to signed int and a shift by 24
  // could reach its sign bit.
  return (static_cast<UINT32>(Bytes[0]) << 24) | (static_cast<UINT32>(Bytes[1]) << 16) |
         (static_cast<UINT32>(Bytes[2]) << 8) | static_cast<UINT32>(Bytes[3]);
}

VOID WriteBigEndian32(UINT8 *Bytes, UINT32 Value) {
  for (UINTN I = 0; I < 4; ++I) Bytes[I] = static_cast<UINT8>(Value >> (24 - 8 * I));
}

// One block into the hash state.
VOID CompressBlock(UINT32 Hash[8], const UINT8 *Block) {
  UINT32 Schedule[64];
  for (UINTN I = 0; I < 16; ++I) Schedule[I] = ReadBigEndian32(Block + 4 * I);
  for (UINTN I = 16; I < 64; ++I) {
    const UINT32 W15 = Schedule[I - 15];
    const UINT32 W2 = Schedule[I - 2];
    const UINT32 Sigma0 = RotateRight(W15, 7) ^ RotateRight(W15, 18) ^ (W15 >> 3);
    const UINT32 Sigma1 = RotateRight(W2, 17) ^ RotateRight(W2, 19) ^ (W2 >> 10);
    // The additions rely on unsigned wraparound modulo 2^32. Entry 16 is made from entries 0, 1, 9
    // and 14, so the schedule has to be filled in ascending order.
    Schedule[I] = Schedule[I - 16] + Sigma0 + Schedule[I - 7] + Sigma1;
  }

  UINT32 A = Hash[0], B = Hash[1], C = Hash[2], D = Hash[3];
  UINT32 E = Hash[4], F = Hash[5], G = Hash[6], H = Hash[7];
  for (UINTN I = 0; I < 64; ++I) {
    const UINT32 Sum1 = RotateRight(E, 6) ^ RotateRight(E, 11) ^ RotateRight(E, 25);
    const UINT32 Choice = (E & F) ^ (~E & G);
    const UINT32 T1 = H + Sum1 + Choice + kRoundConstants[I] + Schedule[I];
    const UINT32 Sum0 = RotateRight(A, 2) ^ RotateRight(A, 13) ^ RotateRight(A, 22);
    const UINT32 Majority = (A & B) ^ (A & C) ^ (B & C);
    // The variables move down from H to A so that each takes its neighbour's value before that is
    // overwritten. T1, Sum0 and Majority are computed first because they need the old values.
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + Sum0 + Majority;
  }
  // The result is added to the previous state, not stored over it; this chains the blocks, so they
  // must be compressed in message order.
  Hash[0] += A;
  Hash[1] += B;
  Hash[2] += C;
  Hash[3] += D;
  Hash[4] += E;
  Hash[5] += F;
  Hash[6] += G;
  Hash[7] += H;
}
}  // namespace

VOID Sha256Init(SHA256_CONTEXT *Context) {
  for (UINTN I = 0; I < 8; ++I) Context->Hash[I] = kInitialHash[I];
  Context->Length = 0;
}

VOID Sha256Update(SHA256_CONTEXT *Context, const VOID *Data, UINTN Length) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  UINTN Filled = static_cast<UINTN>(Context->Length % kBlockSize);
  Context->Length += Length;
  // Complete a pending block first; then whole blocks straight from Data; keep the rest.
  while (Length != 0 && (Filled != 0 || Length < kBlockSize)) {
    Context->Pending[Filled++] = *Bytes++;
    --Length;
    if (Filled == kBlockSize) {
      CompressBlock(Context->Hash, Context->Pending);
      Filled = 0;
    }
  }
  for (; Length >= kBlockSize; Length -= kBlockSize, Bytes += kBlockSize) CompressBlock(Context->Hash, Bytes);
  for (UINTN I = 0; I < Length; ++I) Context->Pending[I] = Bytes[I];
}

VOID Sha256Final(SHA256_CONTEXT *Context, UINT8 Digest[SHA256_DIGEST_SIZE]) {
  // The 0x80 marker, zeros up to the last 8 bytes of a block, and the message length in bits.
  const UINT64 BitLength = Context->Length << 3;
  constexpr UINT8 kMarker = 0x80;
  constexpr UINT8 kZero = 0;
  Sha256Update(Context, &kMarker, 1);
  while (Context->Length % kBlockSize != kBlockSize - kLengthFieldSize) Sha256Update(Context, &kZero, 1);
  UINT8 LengthField[kLengthFieldSize];
  WriteBigEndian32(LengthField, static_cast<UINT32>(BitLength >> 32));
  WriteBigEndian32(LengthField + 4, static_cast<UINT32>(BitLength));
  Sha256Update(Context, LengthField, sizeof(LengthField));
  for (UINTN I = 0; I < 8; ++I) WriteBigEndian32(Digest + 4 * I, Context->Hash[I]);
}

VOID Sha256HashAll(const VOID *Data, UINTN Length, UINT8 Digest[SHA256_DIGEST_SIZE]) {
  SHA256_CONTEXT Context;
  Sha256Init(&Context);
  Sha256Update(&Context, Data, Length);
  Sha256Final(&Context, Digest);
}
