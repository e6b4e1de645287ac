// The PCH series from the LPC device id, and what depends on it. The series is kept for the
// life of the driver, so every device id runs in a test (process) of its own.
#include "platform_hw/gpio_group_table.h"
#include "platform_hw/pch_series.h"
#include "sim/devices/device_events.h"
#include "tests/support/hardware_test.h"

namespace sim::testing {
namespace {

struct SeriesCase {
  uint16_t DeviceId;
  UINT8 Series;
  UINTN Groups;
  UINT8 ChipsetId;
  UINTN RootPorts;
};

class PchSeriesTest : public HardwareTest, public ::testing::WithParamInterface<SeriesCase> {};

TEST_P(PchSeriesTest, DeviceIdMaskedWithFFE0GivesTheSeriesItsTableAndIds) {
  const SeriesCase &C = GetParam();
  Hw.Pch.SetLpcDeviceId(C.DeviceId);
  for (int Call = 0; Call < 3; ++Call) EXPECT_EQ(PchGetSeries(), C.Series);
  // A determined series is read once; an undetermined one on every call.
  EXPECT_EQ(Hw.Pch.LpcDeviceIdReads(), C.Series == PCH_SERIES_UNKNOWN ? 3u : 1u);
  UINTN Rows = 0;
  EXPECT_NE(GpioGetGroupTable(&Rows), nullptr);
  EXPECT_EQ(Rows, C.Groups);
  EXPECT_EQ(PchGpioChipsetId(PchGetSeries()), C.ChipsetId);
  EXPECT_EQ(PchRootPortCount(PchGetSeries()), C.RootPorts);
}

INSTANTIATE_TEST_SUITE_P(DeviceIds, PchSeriesTest,
                         ::testing::Values(SeriesCase{0x9D8A, 2, 15, 4, 16}, SeriesCase{0x9D80, 2, 15, 4, 16},
                                           SeriesCase{0x9D9F, 2, 15, 4, 16}, SeriesCase{0xA305, 1, 17, 3, 24},
                                           SeriesCase{0xA31F, 1, 17, 3, 24}, SeriesCase{0xA340, 0xFF, 17, 3, 24},
                                           SeriesCase{0x9DA0, 0xFF, 17, 3, 24}, SeriesCase{0xFFFF, 0xFF, 17, 3, 24}),
                         [](const auto &Info) { return "Id" + HexValue(Info.param.DeviceId, 4).substr(2); });

TEST_F(PchSeriesTest, AnUndeterminedSeriesIsReadAgainUntilItIsKnown) {
  Hw.Pch.SetLpcDeviceId(0xA340);
  EXPECT_EQ(PchGetSeries(), PCH_SERIES_UNKNOWN);
  Hw.Pch.SetLpcDeviceId(0xA305);
  EXPECT_EQ(PchGetSeries(), PCH_SERIES_1);
  Hw.Pch.SetLpcDeviceId(0x9D8A);
  EXPECT_EQ(PchGetSeries(), PCH_SERIES_1);
  EXPECT_EQ(Hw.Pch.LpcDeviceIdReads(), 2u);
}

}  // namespace
}  // namespace sim::testing
