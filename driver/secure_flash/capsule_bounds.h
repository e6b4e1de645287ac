// Range arithmetic for reading capsule bytes. Every length, size and offset inside a capsule is
// written by whoever made the update file, so each sum is formed without wrap-around and each
// read is proved to lie inside the bytes that are known to be there before it happens.
#pragma once

#include "uefi/base.h"

// True when [Offset, Offset + Length) lies inside [0, Limit). Never wraps.
constexpr bool RangeInside(UINTN Offset, UINTN Length, UINTN Limit) {
  return Offset <= Limit && Length <= Limit - Offset;
}

// A + B into *Sum; FALSE (and *Sum untouched) when the sum would wrap.
inline bool AddWithoutWrap(UINTN A, UINTN B, UINTN *Sum) {
  UINTN Result;
  if (__builtin_add_overflow(A, B, &Result)) return false;
  *Sum = Result;
  return true;
}

// Value rounded up to a multiple of 8 into *Aligned; FALSE when that would wrap.
inline bool AlignUp8(UINTN Value, UINTN *Aligned) {
  UINTN Sum;
  if (!AddWithoutWrap(Value, 7, &Sum)) return false;
  *Aligned = Sum & ~static_cast<UINTN>(7);
  return true;
}

constexpr UINTN MinSize(UINTN A, UINTN B) { return A < B ? A : B; }
