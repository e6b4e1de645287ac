// Pool helpers over the boot service, including what happens when the pool is exhausted.
#include <cstring>

#include "lib/firmware_helpers.h"
#include "tests/support/driver_test.h"

namespace sim::testing {
namespace {

// Runs the pool helpers against the simulated platform's pool, which knows the size of a live
// buffer, counts the outstanding ones and can be told to fail a coming allocation.
class PoolTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }
};

TEST_F(PoolTest, ZeroAndCopyPoolFillTheirBuffers) {
  auto *Zero = static_cast<UINT8 *>(AllocateZeroPool(9));
  ASSERT_NE(Zero, nullptr);
  for (int I = 0; I < 9; ++I) EXPECT_EQ(Zero[I], 0);
  const char Text[] = "firmware";
  // sizeof(Text) is 9, the eight letters and the terminator, so the string comparison ends inside
  // the copy.
  auto *Copy = static_cast<char *>(AllocateCopyPool(sizeof(Text), Text));
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(Copy, Text);
  FreePool(Zero);
  FreePool(Copy);
}

TEST_F(PoolTest, ReallocatePoolCopiesTheSmallerSizeAndZeroesTheRest) {
  auto *Old = static_cast<UINT8 *>(AllocatePool(16));
  for (int I = 0; I < 16; ++I) Old[I] = static_cast<UINT8>(I + 1);
  // A successful reallocation frees its source, so Old must not be touched after this line.
  auto *Smaller = static_cast<UINT8 *>(ReallocatePool(16, 8, Old));
  ASSERT_NE(Smaller, nullptr);
  EXPECT_EQ(Platform.Pool().SizeOf(Smaller), 8u);
  for (int I = 0; I < 8; ++I) EXPECT_EQ(Smaller[I], I + 1);

  auto *Bigger = static_cast<UINT8 *>(ReallocatePool(8, 32, Smaller));
  ASSERT_NE(Bigger, nullptr);
  for (int I = 0; I < 8; ++I) EXPECT_EQ(Bigger[I], I + 1);
  for (int I = 8; I < 32; ++I) EXPECT_EQ(Bigger[I], 0);
  // One buffer left after two reallocations shows that both sources were freed.
  EXPECT_EQ(Platform.Pool().Outstanding(), 1u);
  FreePool(Bigger);
}

TEST_F(PoolTest, FailedAllocationsGiveNullAndLeaveTheOldBufferToTheCaller) {
  VOID *Old = AllocatePool(4);
  // The count starts afresh at this call, so 1 means the very next allocation; it is armed again
  // before each helper.
  Platform.Pool().FailNth(1);
  EXPECT_EQ(ReallocatePool(4, 8, Old), nullptr);
  EXPECT_EQ(Platform.Pool().SizeOf(Old), 4u);
  Platform.Pool().FailNth(1);
  EXPECT_EQ(AllocateZeroPool(4), nullptr);
  Platform.Pool().FailNth(1);
  EXPECT_EQ(AllocateCopyPool(4, "abc"), nullptr);
  FreePool(Old);
}

}  // namespace
}  // namespace sim::testing
