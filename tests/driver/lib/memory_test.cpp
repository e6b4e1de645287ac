// Byte helpers: the exact compare result, and overlapping copies in both directions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "lib/firmware_helpers.h"

namespace {

// Checks the byte helpers on small local arrays, with no platform fixture. CompareMem is checked
// by its exact return value, and CopyMem and ZeroMem by the bytes they change and those they must
// leave alone.
TEST(MemoryTest, CompareMemReturnsTheFirstDifferenceAsUnsignedBytes) {
  struct Case {
    std::array<UINT8, 3> A, B;
    UINTN Length;
    INTN Expected;
  };
  // The result is the difference of the first unequal pair: 0x62 - 0x63 = -1. 0xFF against 0x00
  // gives 255, where signed bytes would give -1. Length 0 compares nothing and yields 0.
  const Case Cases[] = {
      {{0x61, 0x62, 0}, {0x61, 0x63, 0}, 2, -1},
      {{0x61, 0x62, 0}, {0x61, 0x63, 0}, 1, 0},
      {{0xFF, 0, 0}, {0x00, 0, 0}, 1, 255},
      {{0x00, 0, 0}, {0xFF, 0, 0}, 3, -255},
      {{1, 2, 3}, {9, 9, 9}, 0, 0},
  };
  for (const Case &C : Cases) EXPECT_EQ(CompareMem(C.A.data(), C.B.data(), C.Length), C.Expected);
}

TEST(MemoryTest, CopyMemHandlesOverlapInBothDirections) {
  // Destination one byte above the source: a forward copy would smear the first byte.
  UINT8 Up[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  CopyMem(Up + 1, Up, 8);
  const UINT8 ExpectUp[12] = {1, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12};
  EXPECT_EQ(std::memcmp(Up, ExpectUp, sizeof(Up)), 0);

  UINT8 Down[20];
  for (int I = 0; I < 20; ++I) Down[I] = static_cast<UINT8>(I);
  // Here the destination is below the source, so copying from the end would overwrite source bytes
  // before they are read.
  CopyMem(Down, Down + 3, 17);
  for (int I = 0; I < 17; ++I) EXPECT_EQ(Down[I], I + 3);

  UINT8 Disjoint[11] = {0};
  const UINT8 Src[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(CopyMem(Disjoint, Src, 11), Disjoint);
  EXPECT_EQ(std::memcmp(Disjoint, Src, 11), 0);
}

TEST(MemoryTest, ZeroMemTouchesExactlyLengthBytes) {
  UINT8 Buf[13];
  // The 0xAA fill leaves a guard byte on each side of the cleared range.
  std::memset(Buf, 0xAA, sizeof(Buf));
  ZeroMem(Buf + 1, 11);
  EXPECT_EQ(Buf[0], 0xAA);
  for (int I = 1; I <= 11; ++I) EXPECT_EQ(Buf[I], 0);
  EXPECT_EQ(Buf[12], 0xAA);
}

}  // namespace
