// LWO as hooksim decodes it: the path as text, the optional data, and what makes a record the
// driver cannot use, told apart from bytes it leaves alone.
#include <gtest/gtest.h>

#include "core/platform_variables.h"
#include "platform_guids.h"
#include "sim/trace/variable_describe.h"
#include "tests/driver/wol/wol_test_records.h"

namespace sim::testing {
namespace {

TEST(WolVariablesDescribeTest, LwoIsToldAsTheDriverReadsIt) {
  const std::vector<uint8_t> Optional = {0xDE, 0xAD};
  const struct {
    std::vector<uint8_t> Record;
    const char *Text;
  } Cases[] = {
      {LwoRecord(kOtherPath, Optional),
       "device path \"PciRoot(0x0)/Pci(0x1F,0x6)\" (22 bytes), optional data 2 bytes: DE AD"},
      {Cat({Le64(kOtherPath.size() + 3), kOtherPath, {0xAA, 0xBB, 0xCC}, Le64(0)}),
       "device path \"PciRoot(0x0)/Pci(0x1F,0x6)\" (25 bytes), 3 bytes after its end node, no optional data"},
      {LwoRecord({0x7F, 0xFF, 0x05, 0x00, 0x00}, {}),
       "(5 bytes), not usable: no well-formed path within DevicePathSize, no optional data"},
      {LwoRecord({0x01, 0x01, 0x06, 0x00, 0x00, 0x02}, {}),
       "(6 bytes), not usable: no well-formed path within DevicePathSize, no optional data"},
  };
  for (const auto &C : Cases) {
    const std::string Text = DescribeVariableData(kLwoName, gPlatformVariableGuid, C.Record);
    EXPECT_NE(Text.find(C.Text), std::string::npos) << Text;
  }
}

}  // namespace
}  // namespace sim::testing
