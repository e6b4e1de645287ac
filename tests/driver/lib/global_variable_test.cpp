// The global-variable readers' contracts: what is cleared, how buffers are sized, who owns
// what on every path.
#include "core/platform_variables.h"
#include "lib/firmware_helpers.h"
#include "tests/support/driver_test.h"

namespace sim::testing {
namespace {

// Stores variables with known contents and checks what ReadGlobalVariable and ProbeGlobalVariable
// hand back. Put fills a variable with a counting byte pattern, and the tests then look at status,
// outputs, pool state and the number of logged variable reads. The two readers differ on failure:
// ReadGlobalVariable clears its outputs, while ProbeGlobalVariable leaves them alone when the
// variable is missing. A buffer returned with success belongs to the caller, which frees it.
class GlobalVariableTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }
  size_t GetVariableCalls() const { return Platform.Log().Ops("variable", "get").size(); }
  void Put(const std::u16string &Name, size_t Size) {
    std::vector<uint8_t> Data(Size);
    for (size_t I = 0; I < Size; ++I) Data[I] = static_cast<uint8_t>(I);
    Platform.Variables().Put(Name, gEfiGlobalVariableGuid, 6, Data);
  }
};

TEST_F(GlobalVariableTest, ReadGlobalVariableHandsOutExactlySizedBuffers) {
  for (size_t Size : {size_t{10}, size_t{1024}, size_t{3000}}) {
    Put(u"Var", Size);
    const size_t CallsBefore = GetVariableCalls();
    UINT32 Attributes = 0;
    UINTN DataSize = 0;
    VOID *Data = nullptr;
    ASSERT_EQ(ReadGlobalVariable(u"Var", &Attributes, &DataSize, &Data), EFI_SUCCESS);
    EXPECT_EQ(DataSize, Size);
    EXPECT_EQ(Attributes, 6u);
    EXPECT_EQ(Platform.Pool().SizeOf(Data), Size);
    // The pattern wraps at 256, so for 3000 bytes the last one is 2999 mod 256 = 183.
    EXPECT_EQ(static_cast<UINT8 *>(Data)[Size - 1], static_cast<UINT8>(Size - 1));
    // Up to 1024 bytes arrive with a single read; 3000 bytes need a second one.
    EXPECT_EQ(GetVariableCalls() - CallsBefore, Size > 1024 ? 2u : 1u);
    FreePool(Data);
  }
}

TEST_F(GlobalVariableTest, ReadGlobalVariableFailuresLeaveNoBufferAndClearedOutputs) {
  // The outputs start with non-zero values so that the clearing is visible.
  UINT32 Attributes = 99;
  UINTN DataSize = 99;
  VOID *Data = &Attributes;
  EXPECT_EQ(ReadGlobalVariable(u"Missing", &Attributes, &DataSize, &Data), EFI_NOT_FOUND);
  EXPECT_EQ(Data, nullptr);
  EXPECT_EQ(DataSize, 0u);
  EXPECT_EQ(Attributes, 0u);

  Put(u"Small", 10);
  Put(u"Large", 3000);
  // Which allocation fails: the first buffer, the exact copy, the second (large) buffer.
  const struct {
    const char16_t *Name;
    uint64_t FailingAllocation;
    EFI_STATUS Expected;
  } Cases[] = {{u"Small", 1, EFI_OUT_OF_RESOURCES}, {u"Small", 2, EFI_OUT_OF_RESOURCES}, {u"Large", 2, EFI_OUT_OF_RESOURCES}};
  for (const auto &C : Cases) {
    Platform.Pool().FailNth(C.FailingAllocation);
    EXPECT_EQ(ReadGlobalVariable(C.Name, nullptr, &DataSize, &Data), C.Expected);
    EXPECT_EQ(Data, nullptr);
    // For the second allocation to fail the first must have succeeded, so zero outstanding proves
    // that the first buffer was released.
    EXPECT_EQ(Platform.Pool().Outstanding(), 0u);
    Platform.Pool().FailNth(0);
  }
}

TEST_F(GlobalVariableTest, ProbeGlobalVariableTouchesOutputsOnlyOnceTheSizeIsKnown) {
  UINTN DataSize = 77;
  VOID *Data = &DataSize;
  EXPECT_EQ(ProbeGlobalVariable(u"Missing", &DataSize, &Data), EFI_NOT_FOUND);
  EXPECT_EQ(DataSize, 77u);
  EXPECT_EQ(Data, &DataSize);

  Put(u"Var", 5);
  Platform.Pool().FailNth(1);
  EXPECT_EQ(ProbeGlobalVariable(u"Var", &DataSize, &Data), EFI_OUT_OF_RESOURCES);
  // Only Data is checked after the failed allocation; DataSize is not promised to keep its old
  // value here.
  EXPECT_EQ(Data, &DataSize);

  // The same call now succeeds, since the armed failure hit only the one allocation.
  ASSERT_EQ(ProbeGlobalVariable(u"Var", &DataSize, &Data), EFI_SUCCESS);
  EXPECT_EQ(DataSize, 5u);
  EXPECT_EQ(static_cast<UINT8 *>(Data)[4], 4);
  FreePool(Data);
}

}  // namespace
}  // namespace sim::testing
