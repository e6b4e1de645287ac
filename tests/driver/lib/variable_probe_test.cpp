// Reading a variable of unknown size in two calls: the outputs are the caller's only when the
// read succeeded, whatever the variable did between the two calls.
#include <functional>
#include <optional>

#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "tests/support/driver_test.h"
#include "uefi/global_variable.h"

namespace sim::testing {
namespace {

constexpr EFI_GUID kVendor = {0x5EED0001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

struct ProbeCase {
  const char *Name;
  // What happens to the variable (5 bytes, attributes 3) right after the size probe.
  std::function<void(VariableStore &)> BetweenTheReads;
  EFI_STATUS Status;
  std::optional<size_t> Size;  // read on success
};

void PrintTo(const ProbeCase &C, std::ostream *Out) { *Out << C.Name; }

const ProbeCase kCases[] = {
    {"Unchanged", [](VariableStore &) {}, EFI_SUCCESS, 5},
    {"ShrinksToThreeBytes", [](VariableStore &S) { S.Put(u"Var", kVendor, 3, {1, 2, 3}); }, EFI_SUCCESS, 3},
    {"GrowsToNineBytes", [](VariableStore &S) { S.Put(u"Var", kVendor, 3, std::vector<uint8_t>(9, 0xEE)); },
     EFI_BUFFER_TOO_SMALL, std::nullopt},
    {"IsDeleted", [](VariableStore &S) { S.Erase(u"Var", kVendor); }, EFI_NOT_FOUND, std::nullopt},
};

class VariableProbeTest : public DriverTest, public ::testing::WithParamInterface<ProbeCase> {
 protected:
  void SetUp() override {
    Platform.AttachDriverGlobals();
    Platform.Variables().Put(u"Var", kVendor, 3, {0, 1, 2, 3, 4});
    // After the size probe, and only then, the variable changes.
    Platform.VariableReadObservers.push_back([this](const CHAR16 *, const EFI_GUID *, EFI_STATUS Status, const VOID *, UINTN) {
      if (Status == EFI_BUFFER_TOO_SMALL && !Changed_) {
        Changed_ = true;
        GetParam().BetweenTheReads(Platform.Variables());
      }
    });
  }
  bool Changed_ = false;
};

TEST_P(VariableProbeTest, TheOutputsAreTheCallersOnlyOnSuccess) {
  const ProbeCase &C = GetParam();
  UINT32 Attributes = 77;
  UINTN DataSize = 77;
  VOID *Data = &DataSize;
  EXPECT_EQ(ProbeVariable(u"Var", &kVendor, &Attributes, &DataSize, &Data), C.Status);
  if (C.Size) {
    EXPECT_EQ(DataSize, *C.Size);
    EXPECT_EQ(Attributes, 3u);
    ASSERT_NE(Data, &DataSize);
    EXPECT_GE(Platform.Pool().SizeOf(Data).value_or(0), DataSize);
    FreePool(Data);
  } else {
    // Never a size larger than the buffer: nothing is handed out and nothing is held.
    EXPECT_EQ(DataSize, 77u);
    EXPECT_EQ(Attributes, 77u);
    EXPECT_EQ(Data, &DataSize);
    EXPECT_EQ(Platform.Pool().Outstanding(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VariableProbeTest, ::testing::ValuesIn(kCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

class GlobalVariableProbeTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }
};

TEST_F(GlobalVariableProbeTest, AGlobalVariableThatGrowsBetweenTheReadsIsAFailedRead) {
  Platform.Variables().Put(u"BootOrder", gEfiGlobalVariableGuid, 7, {1, 0});
  bool Grown = false;
  Platform.VariableReadObservers.push_back([&](const CHAR16 *, const EFI_GUID *, EFI_STATUS Status, const VOID *, UINTN) {
    if (Status != EFI_BUFFER_TOO_SMALL || Grown) return;
    Grown = true;
    Platform.Variables().Put(u"BootOrder", gEfiGlobalVariableGuid, 7, {1, 0, 2, 0, 3, 0});
  });
  UINTN DataSize = 0;
  VOID *Data = nullptr;
  EXPECT_EQ(ProbeGlobalVariable(u"BootOrder", &DataSize, &Data), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(DataSize, 0u);
  EXPECT_EQ(Data, nullptr);
  // Read afresh, it is whole.
  ASSERT_EQ(ProbeGlobalVariable(u"BootOrder", &DataSize, &Data), EFI_SUCCESS);
  EXPECT_EQ(DataSize, 6u);
  FreePool(Data);
}

}  // namespace
}  // namespace sim::testing
