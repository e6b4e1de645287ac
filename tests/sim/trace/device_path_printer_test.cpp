// The host device path printer: known nodes in their text forms, unknown or mis-sized nodes
// in the generic forms (which convert back to the same bytes), and malformed paths marked
// where they break without a read past the bytes given.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/device_path_checks.h"
#include "lib/device_path_text.h"
#include "lib/firmware_helpers.h"
#include "sim/trace/device_path_printer.h"
#include "tests/support/driver_test.h"

namespace sim::testing {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string &Text) {
  Bytes Out;
  std::string Digits;
  for (char C : Text) {
    if (C != ' ') Digits += C;
  }
  for (size_t I = 0; I + 1 < Digits.size(); I += 2) {
    Out.push_back(static_cast<uint8_t>(std::stoul(Digits.substr(I, 2), nullptr, 16)));
  }
  return Out;
}

// Prints bytes held in a heap block of exactly their size, so that AddressSanitizer sees
// any read past them.
std::string PrintExact(const Bytes &B) {
  std::unique_ptr<uint8_t[]> Block(new uint8_t[B.empty() ? 1 : B.size()]);
  if (!B.empty()) std::memcpy(Block.get(), B.data(), B.size());
  return DevicePathToText(std::span<const uint8_t>(Block.get(), B.size()));
}

struct PrintCase {
  const char *Bytes;
  const char *Text;
};

void PrintTo(const PrintCase &C, std::ostream *Os) { *Os << C.Bytes; }

class DevicePathPrinterTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(DevicePathPrinterTest, PrintsThePath) { EXPECT_EQ(PrintExact(Hex(GetParam().Bytes)), GetParam().Text); }

INSTANTIATE_TEST_SUITE_P(
    Nodes, DevicePathPrinterTest,
    ::testing::Values(
        PrintCase{"02010C00 D041030A 00000000 01010600 001C 7FFF0400", "PciRoot(0x0)/Pci(0x1C,0x0)"},
        PrintCase{"7FFF0400", ""},
        PrintCase{"01010600 0001 7F010400 01010600 0002 7FFF0400", "Pci(0x1,0x0),Pci(0x2,0x0)"},
        PrintCase{"02010C00 D0410C0C 05000000 7FFF0400", "Acpi(PNP0C0C,0x5)"},
        PrintCase{"02010C00 00000000 05000000 7FFF0400", "Acpi(0x0,0x5)"},
        PrintCase{"04040E00 5C0041002E00620000 00 7FFF0400", "\\A.b"},
        // A file path without its NUL, or with an odd byte, prints the characters it holds.
        PrintCase{"04040800 41004200 7FFF0400", "AB"},
        PrintCase{"04040700 410042 7FFF0400", "A"},
        PrintCase{"03050600 0100 7FFF0400 EEEE", "USB(0x1,0x0)"}));

INSTANTIATE_TEST_SUITE_P(
    GenericForms, DevicePathPrinterTest,
    ::testing::Values(
        // Unknown sub-types and kinds whose Length is not their own are printed generically.
        PrintCase{"01630600 0A0B 7FFF0400", "HardwarePath(99,0A0B)"},
        PrintCase{"01010700 000000 7FFF0400", "HardwarePath(1,000000)"},
        PrintCase{"01010400 7FFF0400", "HardwarePath(1)"},
        PrintCase{"02010800 D041030A 7FFF0400", "AcpiPath(1,D041030A)"},
        PrintCase{"02030600 0000 7FFF0400", "AcpiPath(3,0000)"},
        PrintCase{"02021300 00000000 00000000 00000000 000041 7FFF0400", "AcpiPath(2,000000000000000000000000000041)"},
        PrintCase{"030B0500 00 7FFF0400", "Msg(11,00)"},
        PrintCase{"030A1000 000102030405060708090A0B 7FFF0400", "Msg(10,000102030405060708090A0B)"},
        PrintCase{"04010400 7FFF0400", "MediaPath(1)"},
        PrintCase{"05010900 0200 0000 41 7FFF0400", "BbsPath(1,0200000041)"},
        PrintCase{"06010500 FF 7FFF0400", "Path(6,1,FF)"},
        PrintCase{"7F020400 7FFF0400", "Path(127,2)"}));

INSTANTIATE_TEST_SUITE_P(
    Malformed, DevicePathPrinterTest,
    ::testing::Values(PrintCase{"", "<malformed at 0>"}, PrintCase{"7FFF04", "<malformed at 0>"},
                      PrintCase{"01010600 0001", "Pci(0x1,0x0)/<malformed at 6>"},
                      PrintCase{"01010600 0001 7F", "Pci(0x1,0x0)/<malformed at 6>"},
                      PrintCase{"01010300 7FFF0400", "<malformed at 0>"},
                      PrintCase{"01010600 0001 0101FFFF 00", "Pci(0x1,0x0)/<malformed at 6>"},
                      PrintCase{"01010600 0001 7F010400", "Pci(0x1,0x0),<malformed at 10>"},
                      PrintCase{"01010000 7FFF0400", "<malformed at 0>"}));

// Every way of cutting a real path short is reported, never read past.
TEST(DevicePathPrinterTruncationTest, EveryPrefixOfAPathIsPrintedWithinItsBytes) {
  const Bytes Path = Hex("02010C00 D041030A 00000000 01010600 001C 03050600 0100 7FFF0400");
  for (size_t Size = 0; Size < Path.size(); ++Size) {
    const std::string Text = PrintExact(Bytes(Path.begin(), Path.begin() + Size));
    EXPECT_NE(Text.find("<malformed at "), std::string::npos) << Size << ": " << Text;
  }
}

class DevicePathPrinterRoundTripTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }
};

// Generic forms carry every byte of the nodes they print: converting the text back gives
// the same path.
TEST_F(DevicePathPrinterRoundTripTest, GenericFormsConvertBackToTheSameBytes) {
  const char *const Paths[] = {
      "01630600 0A0B 7FFF0400",
      "01010700 000000 7FFF0400",
      "02021300 00000000 00000000 00000000 000041 7FFF0400",
      "030B0500 00 7FFF0400",
      "05010900 0200 0000 41 7FFF0400",
      "06010500 FF 01010600 0203 7F010400 7F020400 7FFF0400",
  };
  for (const char *Hexes : Paths) {
    const Bytes Path = Hex(Hexes);
    const std::string Text = DevicePathToText(Path);
    const std::u16string Wide(Text.begin(), Text.end());
    EFI_DEVICE_PATH_PROTOCOL *Back = TextToDevicePath(Wide.c_str());
    ASSERT_NE(Back, nullptr) << Text;
    const auto *B = reinterpret_cast<const uint8_t *>(Back);
    EXPECT_EQ(Bytes(B, B + DevicePathTotalSize(Back)), Path) << Text;
    FreePool(Back);
  }
}

}  // namespace
}  // namespace sim::testing
