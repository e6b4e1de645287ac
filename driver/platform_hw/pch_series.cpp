/*
 * Identifies the PCH by matching its masked LPC device id against a table, and derives the pad
 * chipset id and root port count from a given series.
 */
#include "platform_hw/pch_series.h"
#include "keep_symbol.h"

#include "hw_access.h"
#include "platform_hw/pci_express.h"

namespace {

constinit UINT8 mPchSeries = PCH_SERIES_UNKNOWN;

constexpr UINTN kLpcDeviceId = PciExpressAddress(0, 31, 0, 0x02);
static_assert(kLpcDeviceId == 0xF00F8002);
// Clears the low five bits, so 0x9D84 and 0x9D9F both match the 0x9D80 row.
constexpr UINT16 kDeviceIdMask = 0xFFE0;

struct SeriesRow {
  UINT16 MaskedDeviceId;
  UINT8 Series;
};
constexpr SeriesRow kSeriesTable[] = {
    {0x9D80, PCH_SERIES_2},
    {0xA300, PCH_SERIES_1},
};

}  // namespace

KEEP_SYMBOL UINT8 PchGetSeries() {
  if (mPchSeries != PCH_SERIES_UNKNOWN) return mPchSeries;
  const UINT16 Masked = MmioRead16(kLpcDeviceId) & kDeviceIdMask;
  for (const SeriesRow &Row : kSeriesTable) {
    if (Row.MaskedDeviceId == Masked) mPchSeries = Row.Series;
  }
  return mPchSeries;
}

UINT8 PchGpioChipsetId(UINT8 Series) { return Series == PCH_SERIES_2 ? 4 : 3; }

UINTN PchRootPortCount(UINT8 Series) { return Series == PCH_SERIES_2 ? 16 : 24; }
