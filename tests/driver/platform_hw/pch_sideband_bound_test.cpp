// The two busy waits of a sideband message give up after exactly 0x0FFFFFFF reads of the
// status register. Reaching that bound through the instrumented simulator would take minutes,
// so this test links the sideband code alone, optimised and uninstrumented, against a register
// fake of its own that scripts the busy bit by read count.
#include <gtest/gtest.h>

#include "hw_access.h"
#include "platform_hw/pch_sideband.h"

namespace {

constexpr UINTN kStatus = 0xF00F90D8;
constexpr UINTN kVendor = 0xF00F9000;

struct FakeP2sb {
  uint64_t BusyReadsBefore = 0;  // status reads with busy set before the message is posted
  uint64_t BusyReadsAfter = 0;   // and after
  bool Posted = false;
  uint64_t ReadsBefore = 0, ReadsAfter = 0, Writes = 0;
} gFake;

}  // namespace

extern "C" {
UINT16 MmioRead16(UINTN Address) {
  if (Address == kVendor) return 0x8086;
  if (Address != kStatus) return 0xFFFF;
  if (!gFake.Posted) return ++gFake.ReadsBefore <= gFake.BusyReadsBefore ? 0x0001 : 0x0000;
  return ++gFake.ReadsAfter <= gFake.BusyReadsAfter ? 0x1301 : 0x1300;
}
VOID MmioWrite16(UINTN Address, UINT16 Value) {
  ++gFake.Writes;
  if (Address == kStatus && (Value & 1) != 0) gFake.Posted = true;
}
VOID MmioWrite32(UINTN, UINT32) { ++gFake.Writes; }
}

namespace {

struct Case {
  const char *Name;
  uint64_t BusyBefore, BusyAfter;
  EFI_STATUS Status;
  UINT8 Response;
  uint64_t ReadsBefore;  // of the wait before posting
  uint64_t ReadsAfter;   // of the wait after posting
};

void PrintTo(const Case &C, std::ostream *Out) { *Out << C.Name; }

class PchSidebandBoundTest : public ::testing::TestWithParam<Case> {};

TEST_P(PchSidebandBoundTest, BusyWaitEndsAtTheBound) {
  const Case &C = GetParam();
  gFake = {};
  gFake.BusyReadsBefore = C.BusyBefore;
  gFake.BusyReadsAfter = C.BusyAfter;
  UINT32 Data = 0;
  UINT8 Response = 0xAA;
  EXPECT_EQ(PchSbiExecute(0x6E, 0x8C, &Data, &Response, PCH_SBI_OPCODE_GPIO_LOCK), C.Status);
  EXPECT_EQ(Response, C.Response);
  // The wait before posting reads the status once more after it: the read-modify-write of the
  // opcode, then that of the start bit.
  EXPECT_EQ(gFake.ReadsBefore, C.ReadsBefore);
  EXPECT_EQ(gFake.ReadsAfter, C.ReadsAfter);
  if (C.ReadsBefore == 0x0FFFFFFF) EXPECT_EQ(gFake.Writes, 0u);
}

constexpr uint64_t L = 0x0FFFFFFF;  // the documented bound, not the driver's constant
INSTANTIATE_TEST_SUITE_P(
    Waits, PchSidebandBoundTest,
    ::testing::Values(Case{"AnotherUsersMessageNeverEnds", ~0ULL, 0, EFI_TIMEOUT, 0xAA, L, 0},
                      Case{"FreeOnTheLastReadAllowed", L - 1, 0, EFI_SUCCESS, 0, L + 2, 1},
                      Case{"MessageNeverCompletes", 0, ~0ULL, EFI_TIMEOUT, 4, 1 + 2, L},
                      Case{"CompletesOnTheLastReadAllowed", 0, L - 1, EFI_SUCCESS, 0, 1 + 2, L}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
