// Root-port locations of both kinds, as tables, on each series.
#include "platform_hw/root_port.h"
#include "sim/devices/device_events.h"
#include "tests/support/hardware_test.h"

namespace sim::testing {
namespace {

struct Expected {
  UINT8 Kind;
  UINTN Index;
  EFI_STATUS Status;
  UINTN Device, Function;
};

class RootPortTest : public HardwareTest, public ::testing::WithParamInterface<uint16_t> {
 protected:
  void SetUp() override {
    Hw.Pch.SetLpcDeviceId(GetParam());
    // Function numbers with a fourth bit set where the field allows it: only bits 2-0 count.
    Hw.Pch.RootPortFunctionMap = {0x76543210, 0x00001032, 0x0000FEDC, 0x00000123, 0x00003F05, 0x00003210};
    Observer_ = Platform.Bus().AddObserver([this](const HwAccess &A) {
      if (A.Address >= PchModel::kPcrBase && A.Address < PchModel::kPcrBase + PchModel::kPcrSize) ++PcrReads;
    });
  }
  void TearDown() override {
    Platform.Bus().RemoveObserver(Observer_);
    HardwareTest::TearDown();
  }
  bool SeriesB() const { return GetParam() == 0x9D8A; }
  uint64_t PcrReads = 0;

 private:
  uint64_t Observer_ = 0;
};

TEST_P(RootPortTest, LocationOfEachKindAndIndex) {
  const EFI_STATUS Bad = EFI_INVALID_PARAMETER;
  std::vector<Expected> Cases = {
      {2, 0, EFI_SUCCESS, 1, 0},  {2, 1, EFI_SUCCESS, 1, 1},  {2, 2, EFI_SUCCESS, 1, 2},  {2, 3, Bad, 0, 0},
      {1, 0, EFI_SUCCESS, 0x1C, 0}, {1, 3, EFI_SUCCESS, 0x1C, 3}, {1, 4, EFI_SUCCESS, 0x1C, 2}, {1, 5, EFI_SUCCESS, 0x1C, 3},
      {1, 8, EFI_SUCCESS, 0x1D, 4}, {1, 9, EFI_SUCCESS, 0x1D, 5}, {1, 10, EFI_SUCCESS, 0x1D, 6}, {1, 12, EFI_SUCCESS, 0x1D, 3},
      {1, 15, EFI_SUCCESS, 0x1D, 0}, {1, 24, Bad, 0, 0},    {0, 0, Bad, 0, 0},   {3, 0, Bad, 0, 0},   {0xFF, 1, Bad, 0, 0},
  };
  // Root-port number 17 is index 16: beyond the 16 ports of series 2, on the others
  // controller 4 (device 0x1B), first field of its map.
  if (SeriesB()) {
    Cases.push_back({1, 16, Bad, 0, 0});
    Cases.push_back({1, 23, Bad, 0, 0});
  } else {
    Cases.push_back({1, 16, EFI_SUCCESS, 0x1B, 5});
    Cases.push_back({1, 17, EFI_SUCCESS, 0x1B, 0});
    Cases.push_back({1, 18, EFI_SUCCESS, 0x1B, 0xF & 7});
    Cases.push_back({1, 23, EFI_SUCCESS, 0x1B, 3});
  }
  for (const Expected &C : Cases) {
    SCOPED_TRACE("kind " + std::to_string(C.Kind) + " index " + std::to_string(C.Index));
    UINTN Device = 0xAAAA, Function = 0xBBBB;
    PcrReads = 0;
    EXPECT_EQ(GetRootPortLocation(C.Kind, C.Index, &Device, &Function), C.Status);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Device, C.Device);
      EXPECT_EQ(Function, C.Function);
    } else {
      EXPECT_EQ(Device, 0xAAAAu);
      EXPECT_EQ(Function, 0xBBBBu);
    }
    // Kind 2 and the refused indexes need no hardware; a PCH port reads its controller's map.
    EXPECT_EQ(PcrReads, C.Kind == 1 && C.Status == EFI_SUCCESS ? 1u : 0u);
  }
  UINTN Out = 0;
  EXPECT_EQ(GetRootPortLocation(2, 0, nullptr, &Out), Bad);
  EXPECT_EQ(PchGetRootPortDevFn(0, &Out, nullptr), Bad);
}

INSTANTIATE_TEST_SUITE_P(Series, RootPortTest, ::testing::Values(0xA305, 0x9D8A, 0xA340),
                         [](const auto &Info) { return "Id" + HexValue(Info.param, 4).substr(2); });

}  // namespace
}  // namespace sim::testing
