// Byte helpers. They never call the compiler's memcpy/memset so that their exact copy order
// (forward eight bytes at a time, backward byte by byte) is what runs.
#include "lib/firmware_helpers.h"

INTN CompareMem(const VOID *Buffer1, const VOID *Buffer2, UINTN Length) {
  const UINT8 *A = static_cast<const UINT8 *>(Buffer1);
  const UINT8 *B = static_cast<const UINT8 *>(Buffer2);
  for (UINTN I = 0; I < Length; ++I) {
    if (A[I] != B[I]) return static_cast<INTN>(A[I]) - static_cast<INTN>(B[I]);
  }
  return 0;
}

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  if (Length == 0) return Destination;
  UINT8 *D = static_cast<UINT8 *>(Destination);
  const UINT8 *S = static_cast<const UINT8 *>(Source);
  const UINTN Dst = reinterpret_cast<UINTN>(D);
  const UINTN Src = reinterpret_cast<UINTN>(S);
  if (Src >= Dst || Src + Length - 1 < Dst) {
    UINTN I = 0;
    for (; I + 8 <= Length; I += 8) {
      WriteUnaligned32(D + I, ReadUnaligned32(S + I));
      WriteUnaligned32(D + I + 4, ReadUnaligned32(S + I + 4));
    }
    for (; I < Length; ++I) D[I] = S[I];
  } else {
    for (UINTN I = Length; I > 0; --I) D[I - 1] = S[I - 1];
  }
  return Destination;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) {
  UINT8 *B = static_cast<UINT8 *>(Buffer);
  UINTN I = 0;
  for (; I + 8 <= Length; I += 8) {
    WriteUnaligned32(B + I, 0);
    WriteUnaligned32(B + I + 4, 0);
  }
  for (; I < Length; ++I) B[I] = 0;
  return Buffer;
}
