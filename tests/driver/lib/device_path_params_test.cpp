// Parameter readers of the device path text converter: splitting, numbers, GUIDs, addresses
// and byte strings. Outputs are poisoned so that bytes a reader must not touch can be seen.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/device_path_params.h"

namespace {

// Each test hands a short UCS-2 text to one parameter reader and compares the whole output, so
// both the bytes written and the bytes left alone are checked. Numbers, IPv4 and IPv6 addresses
// run as parameterised suites whose case structs pair a text with its expected result, and the
// remaining readers have one test each. AllParams drives NextParam through a single cursor that
// moves along the list from call to call. It takes the list by value because NextParam needs a
// writable buffer, and it copies each result into a string while that buffer is still alive.
std::vector<std::u16string> AllParams(std::u16string List, int Count) {
  std::vector<std::u16string> Out;
  CHAR16 *P = List.data();
  for (int I = 0; I < Count; ++I) Out.emplace_back(NextParam(&P));
  return Out;
}

TEST(DevicePathParamsTest, NextParamSplitsAtCommasAndThenYieldsEmptyStrings) {
  using V = std::vector<std::u16string>;
  // Four parameters and six calls: the empty one between the two commas counts as a parameter, and
  // calls past the end keep giving empty strings.
  EXPECT_EQ(AllParams(u"a,b,,c", 6), (V{u"a", u"b", u"", u"c", u"", u""}));
  EXPECT_EQ(AllParams(u"", 2), (V{u"", u""}));
  EXPECT_EQ(AllParams(u",", 3), (V{u"", u"", u""}));
  // The blank after a comma stays in the parameter. Skipping it is left to the number reader,
  // which takes "  12" as 12 below.
  EXPECT_EQ(AllParams(u"0x1C, 0x0", 2), (V{u"0x1C", u" 0x0"}));
}

struct NumberCase {
  const char16_t *Text;
  UINT64 Value;
};

// GoogleTest finds this by argument-dependent lookup and shows the text of a failing case instead
// of the raw bytes of the struct. The stream is narrow, so other than ASCII characters print as
// '?'.
void PrintTo(const NumberCase &C, std::ostream *Os) {
  for (const char16_t *P = C.Text; *P != 0; ++P) *Os << static_cast<char>(*P < 0x80 ? *P : '?');
}

class DevicePathParamNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(DevicePathParamNumberTest, ReadsDecimalOrHexadecimal) {
  EXPECT_EQ(ParamToNumber(GetParam().Text), GetParam().Value);
}

// The value that numbers too large for 64 bits are clamped to. It is also a valid input, so a
// caller cannot tell the two apart.
constexpr UINT64 kMax = ~UINT64{0};

// Reading stops at the first character that is no digit: "12abc" is 12 and "0 x10" is 0. Leading
// zeros are skipped before the x is looked for, so "00x1F" is 31 and "x10" is 16.
// 18446744073709551616 is 2^64 and gives kMax, not a wrapped 0. Overflow depends on the value and
// not on the digit count, as the last case, 22 digits with the value 1, shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevicePathParamNumberTest,
    ::testing::Values(NumberCase{u"", 0}, NumberCase{u"0", 0}, NumberCase{u"  12", 12}, NumberCase{u"\t 0x10", 16},
                      NumberCase{u"0x1C", 28}, NumberCase{u"0X1c", 28}, NumberCase{u"x10", 16},
                      NumberCase{u"000123", 123}, NumberCase{u"00x1F", 31}, NumberCase{u"12abc", 12},
                      NumberCase{u"0x", 0}, NumberCase{u"0xg", 0}, NumberCase{u"-1", 0}, NumberCase{u"0 x10", 0},
                      NumberCase{u"18446744073709551615", kMax}, NumberCase{u"18446744073709551616", kMax},
                      NumberCase{u"99999999999999999999999999", kMax}, NumberCase{u"0xFFFFFFFFFFFFFFFF", kMax},
                      NumberCase{u"0x10000000000000000", kMax}, NumberCase{u"0x0000000000000000000001", 1}));

TEST(DevicePathParamsTest, HexNumbersTakeAnOptionalPrefix) {
  EXPECT_EQ(ParamToHexNumber(u"0123456789ABCDEF"), 0x0123456789ABCDEFull);
  EXPECT_EQ(ParamToHexNumber(u"0x1f"), 0x1Fu);
  EXPECT_EQ(ParamToHexNumber(u""), 0u);
  // Seventeen digits need 68 bits. The result is clamped, where plain shifting would lose the
  // leading 1.
  EXPECT_EQ(ParamToHexNumber(u"123456789ABCDEF01"), kMax);
}

TEST(DevicePathParamsTest, GuidsAreReadInRegistryFormatOnly) {
  std::array<UINT8, 16> Guid{};
  ASSERT_TRUE(ParamToGuid(u"12345678-9abc-DEF0-1122-334455667788", Guid.data()));
  // The first three fields are stored little-endian, so 12345678 becomes 78 56 34 12, while the
  // last eight bytes keep the order of the text.
  EXPECT_EQ(Guid, (std::array<UINT8, 16>{0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x11, 0x22, 0x33, 0x44, 0x55,
                                         0x66, 0x77, 0x88}));
  // In turn: empty, one digit short, one digit too many, a dash one place late, a blank for a
  // dash, braces, and a digit that is not hexadecimal.
  for (const char16_t *Bad : {u"", u"12345678-9abc-DEF0-1122-33445566778", u"12345678-9abc-DEF0-1122-3344556677889",
                              u"12345678-9abc-DEF0-11223-34455667788", u"12345678 9abc-DEF0-1122-334455667788",
                              u"{12345678-9abc-DEF0-1122-334455667788}", u"1234567g-9abc-DEF0-1122-334455667788"}) {
    Guid.fill(0xEE);
    EXPECT_FALSE(ParamToGuid(Bad, Guid.data()));
    EXPECT_EQ(Guid, (std::array<UINT8, 16>{})) << "a failed GUID reads as zero";
  }
}

TEST(DevicePathParamsTest, HexBytesFillAtMostTheBytesGiven) {
  EXPECT_EQ(HexParamByteCount(u""), 0u);
  // An odd digit count rounds up, so three digits need two bytes.
  EXPECT_EQ(HexParamByteCount(u"ABC"), 2u);
  EXPECT_EQ(HexParamByteCount(u"ABCD"), 2u);
  std::array<UINT8, 6> Out;
  Out.fill(0xEE);
  HexParamToBytes(u"0a1B2c3D4e", Out.data(), 3);
  EXPECT_EQ(Out, (std::array<UINT8, 6>{0x0A, 0x1B, 0x2C, 0xEE, 0xEE, 0xEE}));
  Out.fill(0xEE);
  // A last digit without a partner is a byte value of its own: C gives 0x0C, not 0xC0. The count
  // of 6 is only a limit, and the four bytes past the text stay untouched.
  HexParamToBytes(u"ABC", Out.data(), 6);
  EXPECT_EQ(Out, (std::array<UINT8, 6>{0xAB, 0x0C, 0xEE, 0xEE, 0xEE, 0xEE}));
  Out.fill(0xEE);
  // A character that is no hexadecimal digit counts as 0 but keeps its place: "zz" gives 0x00 and
  // "1z" gives 0x10.
  HexParamToBytes(u"zz1z", Out.data(), 6);
  EXPECT_EQ(Out, (std::array<UINT8, 6>{0x00, 0x10, 0xEE, 0xEE, 0xEE, 0xEE}));
  Out.fill(0xEE);
  // Each piece is a number cut to its low byte: 333 gives 0x33, the empty piece 0x00, and 4x stops
  // at the x and gives 0x04. The 5 is the sixth piece and lies beyond the count.
  SeparatedHexToBytes(u"1-22-333--4x-5", u'-', Out.data(), 5);
  EXPECT_EQ(Out, (std::array<UINT8, 6>{0x01, 0x22, 0x33, 0x00, 0x04, 0xEE}));
}

// Address and Port are also checked when Valid is false: a refused text must leave both zero, not
// half filled.
struct Ipv4Case {
  const char16_t *Text;
  bool Valid;
  std::array<UINT8, 4> Address;
  UINT16 Port;
};

void PrintTo(const Ipv4Case &C, std::ostream *Os) {
  for (const char16_t *P = C.Text; *P != 0; ++P) *Os << static_cast<char>(*P < 0x80 ? *P : '?');
}

class DevicePathParamIpv4Test : public ::testing::TestWithParam<Ipv4Case> {};

TEST_P(DevicePathParamIpv4Test, ReadsDottedQuadsAndPorts) {
  std::array<UINT8, 4> Address;
  Address.fill(0xEE);
  UINT16 Port = 0xEEEE;
  EXPECT_EQ(ParamToIpv4(GetParam().Text, Address.data(), &Port), GetParam().Valid);
  EXPECT_EQ(Address, GetParam().Address);
  EXPECT_EQ(Port, GetParam().Port);
}

// The limits are tried from both sides (port 65535 and 65536, octet 256), and the 20-digit octet
// must not wrap into range. A colon with no port after it makes the whole text invalid.
INSTANTIATE_TEST_SUITE_P(Cases, DevicePathParamIpv4Test,
                         ::testing::Values(Ipv4Case{u"192.168.0.1", true, {192, 168, 0, 1}, 0},
                                           Ipv4Case{u"1.2.3.4:65535", true, {1, 2, 3, 4}, 65535},
                                           Ipv4Case{u"0.0.0.0:0", true, {0, 0, 0, 0}, 0},
                                           Ipv4Case{u"", false, {}, 0}, Ipv4Case{u"1.2.3", false, {}, 0},
                                           Ipv4Case{u"1.2.3.4.5", false, {}, 0}, Ipv4Case{u"256.1.1.1", false, {}, 0},
                                           Ipv4Case{u"1.2.3.4:65536", false, {}, 0},
                                           Ipv4Case{u"1..2.3", false, {}, 0}, Ipv4Case{u"1.2.3.4:", false, {}, 0},
                                           Ipv4Case{u"1.2.3.99999999999999999999", false, {}, 0}));

struct Ipv6Case {
  const char16_t *Text;
  bool Valid;
  std::array<UINT16, 8> Groups;
  UINT16 Port;
};

void PrintTo(const Ipv6Case &C, std::ostream *Os) {
  for (const char16_t *P = C.Text; *P != 0; ++P) *Os << static_cast<char>(*P < 0x80 ? *P : '?');
}

class DevicePathParamIpv6Test : public ::testing::TestWithParam<Ipv6Case> {};

TEST_P(DevicePathParamIpv6Test, ReadsGroupsWithOneGap) {
  std::array<UINT8, 16> Address;
  Address.fill(0xEE);
  UINT16 Port = 0xEEEE;
  EXPECT_EQ(ParamToIpv6(GetParam().Text, Address.data(), &Port), GetParam().Valid);
  std::array<UINT8, 16> Expected{};
  // Groups are written high byte first, so 0xFE80 is expected as FE 80 on a host of either byte
  // order.
  for (int I = 0; I < 8; ++I) {
    Expected[2 * I] = static_cast<UINT8>(GetParam().Groups[I] >> 8);
    Expected[2 * I + 1] = static_cast<UINT8>(GetParam().Groups[I]);
  }
  EXPECT_EQ(Address, Expected);
  EXPECT_EQ(Port, GetParam().Port);
}

// The gap fills up to eight groups: "1:2:3::6:7:8" has six, so it stands for two zeros. It must
// stand for at least one, which is why "1:2:3:4::5:6:7:8" fails with eight groups already present.
// A port needs the brackets, but brackets need no port.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevicePathParamIpv6Test,
    ::testing::Values(Ipv6Case{u"::", true, {}, 0}, Ipv6Case{u"::1", true, {0, 0, 0, 0, 0, 0, 0, 1}, 0},
                      Ipv6Case{u"1::", true, {1, 0, 0, 0, 0, 0, 0, 0}, 0},
                      Ipv6Case{u"fe80::1:2", true, {0xFE80, 0, 0, 0, 0, 0, 1, 2}, 0},
                      Ipv6Case{u"1:2:3:4:5:6:7:8", true, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
                      Ipv6Case{u"1:2:3::6:7:8", true, {1, 2, 3, 0, 0, 6, 7, 8}, 0},
                      Ipv6Case{u"[2001:db8::1]:8080", true, {0x2001, 0xDB8, 0, 0, 0, 0, 0, 1}, 8080},
                      Ipv6Case{u"[::1]", true, {0, 0, 0, 0, 0, 0, 0, 1}, 0},
                      Ipv6Case{u"", false, {}, 0}, Ipv6Case{u"1:2", false, {}, 0},
                      Ipv6Case{u"1:2:3:4:5:6:7:8:9", false, {}, 0}, Ipv6Case{u"1:2:3:4::5:6:7:8", false, {}, 0},
                      Ipv6Case{u"1::2::3", false, {}, 0}, Ipv6Case{u":::", false, {}, 0},
                      Ipv6Case{u"12345::", false, {}, 0}, Ipv6Case{u"1:", false, {}, 0},
                      Ipv6Case{u"[::1]:70000", false, {}, 0}, Ipv6Case{u"[::1", false, {}, 0},
                      Ipv6Case{u"::1]", false, {}, 0}, Ipv6Case{u"::g", false, {}, 0}));

TEST(DevicePathParamsTest, EisaIdsAreCompressedOtherwiseReadAsNumbers) {
  // Each letter takes five bits with A as 1: P, N, P are 16, 14, 16, and 16*1024 + 14*32 + 16 =
  // 0x41D0. The four hexadecimal digits form the upper half.
  EXPECT_EQ(ParamToEisaId(u"PNP0A03"), 0x0A0341D0u);
  EXPECT_EQ(ParamToEisaId(u"PNP0a08"), 0x0A0841D0u);
  EXPECT_EQ(ParamToEisaId(u"0x41D0"), 0x41D0u);
  // One digit short is no EISA ID, so the text is read as a number, and P is no digit, which gives
  // 0.
  EXPECT_EQ(ParamToEisaId(u"PNP0A0"), 0u);
  EXPECT_EQ(ParamToEisaId(u"PNP0A03X"), 0u);
  EXPECT_EQ(ParamToEisaId(u"pnp0A03"), 0u);
  EXPECT_EQ(ParamToEisaId(u""), 0u);
}

TEST(DevicePathParamsTest, AsciiCopiesStopAtTheCountAndReplaceOtherCharacters) {
  std::array<UINT8, 5> Out;
  Out.fill(0xEE);
  // The count limits characters: each of the two non-ASCII ones becomes a single '?', and B is the
  // fourth and last.
  ParamToAscii(u"A\u00e9\u4e2dBCDEF", Out.data(), 4);
  EXPECT_EQ(Out, (std::array<UINT8, 5>{'A', '?', '?', 'B', 0xEE}));
  Out.fill(0xEE);
  // A text shorter than the count gets no NUL and no padding, so the caller must clear the buffer
  // first.
  ParamToAscii(u"ab", Out.data(), 5);
  EXPECT_EQ(Out, (std::array<UINT8, 5>{'a', 'b', 0xEE, 0xEE, 0xEE}));
}

TEST(DevicePathParamsTest, UnquoteRemovesOneSurroundingPair) {
  std::u16string Quoted = u"\"Disk 1\"";
  EXPECT_EQ(std::u16string(UnquoteParam(Quoted.data())), u"Disk 1");
  // An opening quote is removed even without a closing one, while a closing quote on its own
  // stays, as in the last case.
  std::u16string Open = u"\"Disk";
  EXPECT_EQ(std::u16string(UnquoteParam(Open.data())), u"Disk");
  std::u16string Lone = u"\"";
  EXPECT_EQ(std::u16string(UnquoteParam(Lone.data())), u"");
  std::u16string Plain = u"Disk\"";
  EXPECT_EQ(std::u16string(UnquoteParam(Plain.data())), u"Disk\"");
}

}  // namespace
