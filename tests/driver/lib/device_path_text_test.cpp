// Text-to-device-path conversion: byte-exact nodes for every kind of node the table names,
// the splitting of texts into nodes and instances, hostile texts, limits of the 16-bit node
// Length, allocation failures, and round trips through the host printer.
#include <cstring>
#include <optional>
#include <set>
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

// Texts go through TextToDevicePath or TextToDeviceNode, and the resulting pool buffers are
// checked for exact size, copied into byte vectors and freed before anything is compared. Byte
// suites compare against the compact notation that Hex expands, while the splitting and round-trip
// suites turn the bytes back into text with DevicePathToText. WithGuid lets both kinds of table
// write a GUID as a single G. Later tests call the functions that create, join and append nodes
// directly, or make the simulated pool refuse requests. The fixture attaches the driver globals
// first, since the size and leak checks look at its own Platform.Pool().
const std::u16string kGuidText = u"12345678-9ABC-DEF0-1122-334455667788";
// The bytes of kGuidText in memory: the first three fields are little-endian, so 12345678 reads 78
// 56 34 12, and the last eight bytes keep their order. Both constants must change together.
const char *const kGuidHex = "78563412BC9AF0DE1122334455667788";

// Hexadecimal bytes separated by blanks; "G" stands for the bytes of kGuidText and "Zn" for
// n zero bytes.
Bytes Hex(const std::string &Text) {
  Bytes Out;
  size_t I = 0;
  auto PutHex = [&Out](const std::string &Digits) {
    // Digits are taken in pairs, so an odd last digit in an expected string would be dropped
    // silently.
    for (size_t J = 0; J + 1 < Digits.size(); J += 2) {
      Out.push_back(static_cast<uint8_t>(std::stoul(Digits.substr(J, 2), nullptr, 16)));
    }
  };
  while (I < Text.size()) {
    while (I < Text.size() && Text[I] == ' ') ++I;
    size_t J = I;
    while (J < Text.size() && Text[J] != ' ') ++J;
    const std::string Token = Text.substr(I, J - I);
    I = J;
    // Blanks at the end of the text leave an empty token, which must not reach the test of
    // Token[0] as a token kind.
    if (Token.empty()) continue;
    if (Token == "G") {
      PutHex(kGuidHex);
    } else if (Token[0] == 'Z') {
      // "Z16" adds sixteen zero bytes. Z is no hexadecimal digit, so the form cannot collide with
      // byte tokens.
      Out.insert(Out.end(), std::stoul(Token.substr(1)), 0);
    } else {
      PutHex(Token);
    }
  }
  return Out;
}

// Replaces every "G" parameter of a text with kGuidText.
std::u16string WithGuid(std::u16string Text) {
  for (size_t At = 0; (At = Text.find(u"G", At)) != std::u16string::npos;) {
    // A G counts only as a whole parameter, with '(' or ',' before it and ')' or ',' after it. In
    // "HD(1,GPT,G,0x800,0x100000)" the G of GPT is followed by P and stays, and the second one is
    // replaced.
    const bool Alone = (At == 0 || Text[At - 1] == u'(' || Text[At - 1] == u',') &&
                       (At + 1 < Text.size() && (Text[At + 1] == u')' || Text[At + 1] == u','));
    if (Alone) {
      Text.replace(At, 1, kGuidText);
      At += kGuidText.size();
    } else {
      ++At;
    }
  }
  return Text;
}

// For ASCII texts nothing is lost, which the round-trip comparison relies on. Other characters
// become '?' and are then fit for messages only.
std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) Out += C < 0x80 ? static_cast<char>(C) : '?';
  return Out;
}

// The node that closes a whole path: type 0x7F, subtype 0xFF and a little-endian Length of 4.
// Subtype 0x01 ends just one instance, and more nodes may follow it.
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};

class DevicePathTextTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }

  // The bytes of a pool path, which must be well formed and exactly sized; the path is freed.
  Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
    // A size of 0 stands for a malformed path. The check is an EXPECT because GoogleTest's ASSERT
    // macros cannot be used in a function that returns a value. Path must not be null here.
    const UINTN Size = DevicePathTotalSize(Path);
    EXPECT_NE(Size, 0u) << "malformed result";
    // The buffer must be exactly as large as the path: a larger one would point to a wrong size
    // calculation even when the bytes are right.
    EXPECT_EQ(Platform.Pool().SizeOf(Path), std::optional<size_t>(Size));
    const auto *B = reinterpret_cast<const uint8_t *>(Path);
    Bytes Out(B, B + Size);
    FreePool(Path);
    return Out;
  }
  // TextToDevicePath's result, or nullopt for NULL.
  std::optional<Bytes> Convert(const std::u16string &Text) {
    EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(Text.c_str());
    // NULL is kept apart from a path that holds nothing but its end node, which comes back as four
    // bytes.
    if (Path == nullptr) return std::nullopt;
    return Take(Path);
  }
  // TextToDeviceNode's node (its Length bytes, which must be the whole pool buffer).
  std::optional<Bytes> ConvertNode(const std::u16string &Text) {
    EFI_DEVICE_PATH_PROTOCOL *Node = TextToDeviceNode(Text.c_str());
    if (Node == nullptr) return std::nullopt;
    // A lone node has no end node after it, so its size comes from its own Length field and not
    // from a walk as in Take.
    const UINTN Length = DevicePathNodeLength(Node);
    EXPECT_EQ(Platform.Pool().SizeOf(Node), std::optional<size_t>(Length));
    const auto *B = reinterpret_cast<const uint8_t *>(Node);
    Bytes Out(B, B + Length);
    FreePool(Node);
    return Out;
  }
  std::string Printed(const std::u16string &Text) {
    const auto Path = Convert(Text);
    // A path without nodes prints as an empty string, so "<null>" keeps a failed conversion
    // distinct in the expected texts.
    return Path ? DevicePathToText(*Path) : "<null>";
  }
};

// ---- Every node kind, byte for byte ----------------------------------------------------------

struct NodeCase {
  const char16_t *Text;  // "G" parameters stand for kGuidText
  const char *Node;      // expected node bytes (see Hex)
};

// The text is cut to 80 characters so that a long case stays readable in the test output.
void PrintTo(const NodeCase &C, std::ostream *Os) { *Os << Narrow(C.Text).substr(0, 80); }

class DevicePathNodeBytesTest : public DevicePathTextTest, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(DevicePathNodeBytesTest, BuildsTheNodeFollowedByTheEndNode) {
  const std::u16string Text = WithGuid(GetParam().Text);
  Bytes Expected = Hex(GetParam().Node);
  // The end node is added here, so the tables list only the bytes of the node under test.
  Expected.insert(Expected.end(), kEnd.begin(), kEnd.end());
  const auto Path = Convert(Text);
  ASSERT_TRUE(Path.has_value()) << Narrow(Text);
  EXPECT_EQ(*Path, Expected) << Narrow(Text);
}

// The text gives the PCI device first but the node stores the function first: Pci(0x1C,0x2) ends
// in 02 1C. Missing parameters read as 0, and text after the closing parenthesis is ignored. An
// unreadable GUID gives sixteen zero bytes and the node is still built. Path takes both type and
// subtype from the text (99 is 0x63), while HardwarePath fixes the type at 1 and takes the subtype
// only.
INSTANTIATE_TEST_SUITE_P(
    Hardware, DevicePathNodeBytesTest,
    ::testing::Values(NodeCase{u"Pci(0x1C,0x2)", "01 01 0600 02 1C"},
                      NodeCase{u"Pci(  0x1C, 2)", "01 01 0600 02 1C"},
                      NodeCase{u"Pci()", "01 01 0600 00 00"},
                      NodeCase{u"Pci(0,0)trailing", "01 01 0600 00 00"},
                      NodeCase{u"PcCard(3)", "01 02 0500 03"},
                      NodeCase{u"MemoryMapped(0xB,0x1000,0x1FFF)", "01 03 1800 0B000000 0010000000000000 FF1F000000000000"},
                      NodeCase{u"MemoryMapped(1)", "01 03 1800 01000000 Z16"},
                      NodeCase{u"VenHw(G,0A0B0C)", "01 04 1700 G 0A0B0C"},
                      NodeCase{u"VenHw(G)", "01 04 1400 G"},
                      NodeCase{u"VenHw(zz,01)", "01 04 1500 Z16 01"},
                      NodeCase{u"Ctrl(0x5)", "01 05 0800 05000000"},
                      NodeCase{u"BMC(1,0xCA2)", "01 06 0D00 01 A20C000000000000"},
                      NodeCase{u"Path(1,99,0A0B)", "01 63 0600 0A0B"},
                      NodeCase{u"HardwarePath(5,AABB)", "01 05 0600 AABB"}));

// AcpiEx reorders its parameters: the third number is stored before the second, and the last
// string before the one ahead of it, so AB,C,D becomes AB, D, C. Each string keeps its NUL, also
// when empty: AcpiExp has 4 + 12 + 1 + 5 + 1 = 23 bytes, Length 0x17. AcpiAdr without parameters
// still holds one zero entry, which makes 8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Acpi, DevicePathNodeBytesTest,
    ::testing::Values(NodeCase{u"Acpi(PNP0A03,0)", "02 01 0C00 D041030A 00000000"},
                      NodeCase{u"Acpi(0x12345678,9)", "02 01 0C00 78563412 09000000"},
                      NodeCase{u"PciRoot(0x1)", "02 01 0C00 D041030A 01000000"},
                      NodeCase{u"PcieRoot(2)", "02 01 0C00 D041080A 02000000"},
                      NodeCase{u"Floppy(0)", "02 01 0C00 D0410406 00000000"},
                      NodeCase{u"Keyboard(0)", "02 01 0C00 D0410103 00000000"},
                      NodeCase{u"Serial(1)", "02 01 0C00 D0410105 01000000"},
                      NodeCase{u"ParallelPort(0)", "02 01 0C00 D0410104 00000000"},
                      NodeCase{u"AcpiEx(PNP0A03,PNP0A08,0x2,AB,C,D)", "02 02 1700 D041030A 02000000 D041080A 414200 4400 4300"},
                      NodeCase{u"AcpiExp(PNP0A03,0,UID1)", "02 02 1700 D041030A 00000000 00000000 00 5549443100 00"},
                      NodeCase{u"AcpiAdr(0x80010100,0x80010200)", "02 03 0C00 00010180 00020180"},
                      NodeCase{u"AcpiAdr()", "02 03 0800 00000000"},
                      NodeCase{u"AcpiPath(9,01)", "02 09 0500 01"}));

INSTANTIATE_TEST_SUITE_P(
    Messaging, DevicePathNodeBytesTest,
    ::testing::Values(
        NodeCase{u"Ata(Secondary,Slave,5)", "03 01 0800 01 01 0500"},
        NodeCase{u"Ata(Primary,Master,0)", "03 01 0800 00 00 0000"},
        NodeCase{u"Scsi(1,2)", "03 02 0800 0100 0200"},
        NodeCase{u"Fibre(0x1122334455667788,0x1)", "03 03 1800 Z4 8877665544332211 0100000000000000"},
        NodeCase{u"FibreEx(0x1122334455667788,0x1)", "03 15 1800 Z4 1122334455667788 0000000000000001"},
        NodeCase{u"I1394(0123456789ABCDEF)", "03 04 1000 Z4 EFCDAB8967452301"},
        NodeCase{u"USB(3,0)", "03 05 0600 03 00"},
        NodeCase{u"I2O(7)", "03 06 0800 07000000"},
        NodeCase{u"Infiniband(1,G,2,3,4)", "03 09 3000 01000000 G 0200000000000000 0300000000000000 0400000000000000"},
        NodeCase{u"VenMsg(G,FF)", "03 0A 1500 G FF"},
        NodeCase{u"VenPcAnsi()", "03 0A 1400 5347C1E0BEF9D2119A0C0090273FC14D"},
        NodeCase{u"VenVt100()", "03 0A 1400 6560A6DF19B4D3119A2D0090273FC14D"},
        NodeCase{u"VenVt100Plus()", "03 0A 1400 0BC7AE7BE057764C8E872F9E28088343"},
        NodeCase{u"VenUtf8()", "03 0A 1400 D6A015ADEC8BCF4AA073D01DE77E2D88"},
        NodeCase{u"DebugPort()", "03 0A 1400 D2E8A4EB5838EC41A2812647BA9660D0"},
        NodeCase{u"UartFlowCtrl(XonXoff)", "03 0A 1800 9D9A49372F54894CA02635DA142094E4 02000000"},
        NodeCase{u"UartFlowCtrl(Hardware)", "03 0A 1800 9D9A49372F54894CA02635DA142094E4 01000000"},
        NodeCase{u"UartFlowCtrl(None)", "03 0A 1800 9D9A49372F54894CA02635DA142094E4 00000000"},
        NodeCase{u"SAS(0x5000C500,0x0,0x1,SATA,External,Expanded,3)",
                 "03 0A 2C00 B4DD87D48B00D911AFDC001083FFCA4D 00000000 00C5005000000000 Z8 7202 0100"},
        NodeCase{u"SAS(0x1,0x2,0x3,NoTopology)",
                 "03 0A 2C00 B4DD87D48B00D911AFDC001083FFCA4D 00000000 0100000000000000 0200000000000000 0000 0300"},
        NodeCase{u"SAS(0,0,0,0x15)", "03 0A 2C00 B4DD87D48B00D911AFDC001083FFCA4D Z20 1500 0000"},
        // The eighth parameter is the node's 32-bit Reserved field at byte 20.
        NodeCase{u"SAS(0x1,0x2,0x3,NoTopology,,,,0x12345678)",
                 "03 0A 2C00 B4DD87D48B00D911AFDC001083FFCA4D 78563412 0100000000000000 0200000000000000 0000 0300"},
        NodeCase{u"SAS(0x5000C500,0x0,0x1,SATA,External,Expanded,3,7)",
                 "03 0A 2C00 B4DD87D48B00D911AFDC001083FFCA4D 07000000 00C5005000000000 Z8 7202 0100"},
        NodeCase{u"SasEx(0x5000C50000000001,0x2,0x3,SAS,Internal,Direct)",
                 "03 16 1800 5000C50000000001 0000000000000002 0100 0300"},
        NodeCase{u"NVMe(0x1,00-11-22-33-44-55-66-77)", "03 17 1000 01000000 0011223344556677"},
        NodeCase{u"NVMe(1,0-1-2)", "03 17 1000 01000000 000102 Z5"},
        NodeCase{u"UFS(0,1)", "03 19 0600 00 01"},
        NodeCase{u"SD(2)", "03 1A 0500 02"},
        NodeCase{u"eMMC(1)", "03 1D 0500 01"},
        NodeCase{u"Uart(115200,8,N,1)", "03 0E 1300 Z4 00C2010000000000 08 01 01"},
        NodeCase{u"Uart(DEFAULT,DEFAULT,E,1.5)", "03 0E 1300 Z4 00C2010000000000 08 02 02"},
        NodeCase{u"Uart(9600,7,O,2)", "03 0E 1300 Z4 8025000000000000 07 03 03"},
        NodeCase{u"Uart(1,5,Space,D)", "03 0E 1300 Z4 0100000000000000 05 05 00"},
        NodeCase{u"Unit(5)", "03 11 0500 05"},
        NodeCase{u"Sata(0x1,0xFFFF,0x0)", "03 12 0A00 0100 FFFF 0000"},
        NodeCase{u"Msg(255,)", "03 FF 0400"}));

// Missing USB parameters become all ones, not 0. A name that fixes the class moves the later
// parameters up: UsbAudio(1,2,3,4) has class 01, then 03 04, and UsbDeviceFirmwareUpdate fixes FE
// 01, so its third parameter is the last byte. UsbWwid stores its third number first, and its
// serial text without quotes or NUL: 10 + 2 * 2 = 14 bytes, Length 0x0E.
INSTANTIATE_TEST_SUITE_P(
    Usb, DevicePathNodeBytesTest,
    ::testing::Values(NodeCase{u"UsbClass(0x8086,0x1234,3,1,2)", "03 0F 0B00 8680 3412 03 01 02"},
                      NodeCase{u"UsbClass()", "03 0F 0B00 FFFF FFFF FF FF FF"},
                      NodeCase{u"UsbAudio(1,2,3,4)", "03 0F 0B00 0100 0200 01 03 04"},
                      NodeCase{u"UsbCDCControl()", "03 0F 0B00 FFFF FFFF 02 FF FF"},
                      NodeCase{u"UsbHID(0x46D,0xC52B,1,1)", "03 0F 0B00 6D04 2BC5 03 01 01"},
                      NodeCase{u"UsbImage()", "03 0F 0B00 FFFF FFFF 06 FF FF"},
                      NodeCase{u"UsbPrinter()", "03 0F 0B00 FFFF FFFF 07 FF FF"},
                      NodeCase{u"UsbMassStorage(,,6,0x50)", "03 0F 0B00 FFFF FFFF 08 06 50"},
                      NodeCase{u"UsbHub()", "03 0F 0B00 FFFF FFFF 09 FF FF"},
                      NodeCase{u"UsbCDCData()", "03 0F 0B00 FFFF FFFF 0A FF FF"},
                      NodeCase{u"UsbSmartCard()", "03 0F 0B00 FFFF FFFF 0B FF FF"},
                      NodeCase{u"UsbVideo()", "03 0F 0B00 FFFF FFFF 0E FF FF"},
                      NodeCase{u"UsbDiagnostic()", "03 0F 0B00 FFFF FFFF DC FF FF"},
                      NodeCase{u"UsbWireless()", "03 0F 0B00 FFFF FFFF E0 FF FF"},
                      NodeCase{u"UsbDeviceFirmwareUpdate(0x1,0x2,0x3)", "03 0F 0B00 0100 0200 FE 01 03"},
                      NodeCase{u"UsbIrdaBridge()", "03 0F 0B00 FFFF FFFF FE 02 FF"},
                      NodeCase{u"UsbTestAndMeasurement()", "03 0F 0B00 FFFF FFFF FE 03 FF"},
                      NodeCase{u"UsbWwid(0x1,0x2,0x3,\"AB\")", "03 10 0E00 0300 0100 0200 4100 4200"},
                      NodeCase{u"UsbWwid(1,2,3,)", "03 10 0A00 0300 0100 0200"}));

// The text names the remote address first and the node stores the local one first, ports likewise:
// 1024 (00 04) comes before 80 (50 00). An address that cannot be read is stored as zeros and the
// other fields are kept. Without an origin parameter IPv4 stores 0 but IPv6 stores 2. The iSCSI
// options add up bitwise: CRC32C as header digest is 0x0002 and CHAP_UNI 0x1000, giving 02 10. A
// DNS entry takes sixteen bytes for IPv4 as well, with twelve of them zero.
INSTANTIATE_TEST_SUITE_P(
    Network, DevicePathNodeBytesTest,
    ::testing::Values(
        NodeCase{u"MAC(001122334455,0x1)", "03 0B 2500 001122334455 Z26 01"},
        NodeCase{u"IPv4(192.168.0.1:80,TCP,Static,192.168.0.2:1024,192.168.0.254,255.255.255.0)",
                 "03 0C 1B00 C0A80002 C0A80001 0004 5000 0600 01 C0A800FE FFFFFF00"},
        NodeCase{u"IPv4(10.0.0.1)", "03 0C 1B00 00000000 0A000001 Z15"},
        NodeCase{u"IPv4(300.1.1.1,UDP)", "03 0C 1B00 Z12 1100 Z9"},
        NodeCase{u"IPv6(fe80::1,UDP,StatelessAutoConfigure,::,64,fe80::fffe)",
                 "03 0D 3C00 Z16 FE800000000000000000000000000001 0000 0000 1100 01 40 FE80000000000000000000000000FFFE"},
        NodeCase{u"IPv6([2001:db8::1]:8080,TCP,Static,[::1]:1,0,::)",
                 "03 0D 3C00 00000000000000000000000000000001 20010DB8000000000000000000000001 0100 901F 0600 00 00 Z16"},
        NodeCase{u"IPv6(1:2:3:4:5:6:7:8:9)", "03 0D 3C00 Z36 0000 02 00 Z16"},
        NodeCase{u"iSCSI(iqn.x,0x1,0x2,CRC32C,None,CHAP_UNI,TCP)", "03 13 1700 0000 0210 0000000000000002 0100 69716E2E78"},
        NodeCase{u"iSCSI(t,0,0,None,CRC32C,None,0x5)", "03 13 1300 0500 0808 Z8 0000 74"},
        NodeCase{u"Vlan(100)", "03 14 0600 6400"},
        NodeCase{u"Dns(192.168.0.1,10.0.0.1)", "03 1F 2500 00 C0A80001 Z12 0A000001 Z12"},
        NodeCase{u"Dns(fe80::1)", "03 1F 1500 01 FE800000000000000000000000000001"},
        NodeCase{u"Dns()", "03 1F 0500 00"},
        NodeCase{u"Uri(http://a/b)", "03 18 0E00 687474703A2F2F612F62"},
        NodeCase{u"Bluetooth(001122334455)", "03 1B 0A00 001122334455"},
        NodeCase{u"Wi-Fi(HomeNet)", "03 1C 2400 486F6D654E6574 Z25"},
        NodeCase{u"Wi-Fi(\u00e9)", "03 1C 2400 3F Z31"},
        NodeCase{u"BluetoothLE(001122334455,1)", "03 1E 0B00 001122334455 01"}));

// HD ends in two bytes that follow the second parameter: GPT gives 02 02 with a GUID as signature,
// MBR gives 01 01 with four signature bytes and twelve zeros, and 0 gives no signature. RamDisk
// takes its GUID last but stores it before the instance number, and the virtual disk and CD names
// supply a fixed GUID instead. BBS stores its status number ahead of the string, which keeps its
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Media, DevicePathNodeBytesTest,
    ::testing::Values(
        NodeCase{u"HD(1,GPT,G,0x800,0x100000)", "04 01 2A00 01000000 0008000000000000 0000100000000000 G 02 02"},
        NodeCase{u"HD(2,MBR,0xAABBCCDD,0x3F,0x1000)",
                 "04 01 2A00 02000000 3F00000000000000 0010000000000000 DDCCBBAA Z12 01 01"},
        NodeCase{u"HD(3,0,0,0x1,0x2)", "04 01 2A00 03000000 0100000000000000 0200000000000000 Z16 00 00"},
        NodeCase{u"CDROM(0,0x10,0x20)", "04 02 1800 00000000 1000000000000000 2000000000000000"},
        NodeCase{u"VenMedia(G,FF)", "04 03 1500 G FF"},
        NodeCase{u"Media(G)", "04 05 1400 G"},
        NodeCase{u"FvFile(G)", "04 06 1400 G"},
        NodeCase{u"Fv(G)", "04 07 1400 G"},
        NodeCase{u"Offset(0x100,0x1FF)", "04 08 1800 Z4 0001000000000000 FF01000000000000"},
        NodeCase{u"RamDisk(0x1000,0x1FFF,1,G)", "04 09 2600 0010000000000000 FF1F000000000000 G 0100"},
        NodeCase{u"VirtualDisk(0x1000,0x1FFF,0)",
                 "04 09 2600 0010000000000000 FF1F000000000000 5A53AB77FC454B625560F7B281D1F96E 0000"},
        NodeCase{u"VirtualCD(0,0,2)", "04 09 2600 Z16 30BD5A3D7541CE876D64D2ADE523C4BB 0200"},
        NodeCase{u"PersistentVirtualDisk(0,0,0)", "04 09 2600 Z16 C902EA5C074DD369269F4496FBE096F9 0000"},
        NodeCase{u"PersistentVirtualCD(0,0,0)", "04 09 2600 Z16 88810108CD4248BB100F5387D53DED3D 0000"},
        NodeCase{u"MediaPath(0x20,ABC)", "04 20 0600 AB0C"},
        NodeCase{u"BBS(HD,\"Disk\",0x10)", "05 01 0D00 0200 1000 4469736B00"},
        NodeCase{u"BBS(0x80,,0)", "05 01 0900 8000 0000 00"},
        NodeCase{u"BbsPath(2,00)", "05 02 0500 00"}));

// Clamping to 64 bits comes before the cut to the field, so an oversized number fills the field
// with ones and does not leave arbitrary low bits. 0x123456789 still fits 64 bits, so only its low
// 32 bits, 0x23456789, remain in Ctrl.
INSTANTIATE_TEST_SUITE_P(
    HostileNumbers, DevicePathNodeBytesTest,
    ::testing::Values(NodeCase{u"Pci(99999999999999999999999,0x1FFFFFFFFFFFFFFFFFF)", "01 01 0600 FF FF"},
                      NodeCase{u"Ctrl(0x123456789)", "01 05 0800 89674523"},
                      NodeCase{u"Offset(18446744073709551616,0xFFFFFFFFFFFFFFFFF)",
                               "04 08 1800 Z4 FFFFFFFFFFFFFFFF FFFFFFFFFFFFFFFF"},
                      NodeCase{u"Pci(-1,0x)", "01 01 0600 00 00"}));

// ---- Texts of paths: separators, instances, fallbacks ---------------------------------------

TEST_F(DevicePathTextTest, NamedTextsBecomeFilePathNodesWhenNoEntryMatches) {
  const std::u16string Text = u"BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803)";
  const auto Path = Convert(Text);
  ASSERT_TRUE(Path.has_value());
  // 56 characters and a NUL take 114 bytes. With the 4-byte header that is a Length of 118 (0x76),
  // and the end node brings the path to 122. The NUL therefore starts at byte 4 + 2 * 56 = 116.
  ASSERT_EQ(Path->size(), 122u);
  EXPECT_EQ(Bytes(Path->begin(), Path->begin() + 4), Hex("04 04 7600"));
  for (size_t I = 0; I < Text.size(); ++I) {
    EXPECT_EQ((*Path)[4 + 2 * I] | ((*Path)[5 + 2 * I] << 8), Text[I]) << I;
  }
  EXPECT_EQ(Bytes(Path->begin() + 116, Path->end()), Hex("0000 7FFF0400"));
}

TEST_F(DevicePathTextTest, PciRootAndPciGiveAcpiThenPciWithFunctionBeforeDevice) {
  // Nodes follow each other without padding, and one end node closes the path: 12 + 6 + 4 = 22
  // bytes.
  EXPECT_EQ(Convert(u"PciRoot(0x0)/Pci(0x1C,0x0)"), Hex("02 01 0C00 D041030A 00000000 01 01 0600 00 1C 7FFF0400"));
}

struct PathCase {
  const char16_t *Text;
  const char *Printed;  // the result through the host printer; "<null>" for NULL
};

void PrintTo(const PathCase &C, std::ostream *Os) { *Os << Narrow(C.Text).substr(0, 80); }

class DevicePathSplitTest : public DevicePathTextTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(DevicePathSplitTest, SplitsNodesAndInstances) { EXPECT_EQ(Printed(GetParam().Text), GetParam().Printed); }

// Empty pieces between separators add nothing, and a comma with no node before it starts no
// instance. In "Pci(0,0))/Pci(1,0)" the depth is -1 at the slash, which is therefore no separator.
// The next '(' brings it to 0, so the comma after the 1 ends the node and the instance, hence the
// printed comma. The rest, "0)", ends at -1 and is dropped. In "Uri(a(b)/Pci(1,0)" the depth never
// returns to 0, so everything after PciRoot(0) goes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevicePathSplitTest,
    ::testing::Values(
        PathCase{u"/Pci(0,0)", "Pci(0x0,0x0)"},
        PathCase{u"//Pci(0,0)//Pci(1,0)/", "Pci(0x0,0x0)/Pci(0x1,0x0)"},
        PathCase{u"Pci(0,0),Pci(1,0)", "Pci(0x0,0x0),Pci(0x1,0x0)"},
        PathCase{u"PciRoot(0)/Pci(2,0),PciRoot(0)/Pci(3,0)", "PciRoot(0x0)/Pci(0x2,0x0),PciRoot(0x0)/Pci(0x3,0x0)"},
        PathCase{u"Pci(0,0),", "Pci(0x0,0x0),"},
        PathCase{u",Pci(0,0)", "Pci(0x0,0x0)"},
        // An unclosed '(' ends the conversion with the nodes before it.
        PathCase{u"PciRoot(0)/Pci(1,0)/Pci(2", "PciRoot(0x0)/Pci(0x1,0x0)"},
        PathCase{u"Pci(2", ""},
        PathCase{u"PciRoot(0)/Uri(a(b)/Pci(1,0)", "PciRoot(0x0)"},
        // A ')' too many puts the depth below 0, so separators count only where a later '('
        // brings it back to 0, and what is left at the end is unbalanced and dropped.
        PathCase{u"Pci(0,0))/Pci(1,0)", "Pci(0x0,0x0),"},
        PathCase{u"Pci(0,0)/(", "Pci(0x0,0x0)"},
        PathCase{u"((()))", ""},
        PathCase{u"/,/", ""},
        // Separators inside parentheses belong to the node.
        PathCase{u"Uri(http://a/b,c)/Pci(1,0)", "Uri(http://a/b,c)/Pci(0x1,0x0)"},
        PathCase{u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x12345678,0x800,0x1000)/\\EFI\\BOOT\\BOOTX64.EFI",
                 "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,MBR,0x12345678,0x800,0x1000)/\\EFI\\BOOT\\BOOTX64.EFI"}));

struct FallbackCase {
  const char16_t *Text;
};

void PrintTo(const FallbackCase &C, std::ostream *Os) { *Os << Narrow(C.Text); }

class DevicePathFallbackTest : public DevicePathTextTest, public ::testing::WithParamInterface<FallbackCase> {};

// A text that does not begin with a table name directly followed by '(' and a later ')' is
// a file path node holding the whole text.
TEST_P(DevicePathFallbackTest, HoldsTheWholeNodeText) {
  const std::u16string Text = GetParam().Text;
  const auto Node = ConvertNode(Text);
  ASSERT_TRUE(Node.has_value());
  // The high byte of Length is written as a fixed 0, so this expectation holds for texts of up to
  // 124 characters: 4 + 2 * 125 = 254.
  Bytes Expected = {0x04, 0x04, static_cast<uint8_t>(4 + 2 * (Text.size() + 1)), 0};
  for (char16_t C : Text) {
    // UCS-2 characters are stored low byte first.
    Expected.push_back(static_cast<uint8_t>(C));
    Expected.push_back(static_cast<uint8_t>(C >> 8));
  }
  Expected.insert(Expected.end(), {0, 0});
  EXPECT_EQ(*Node, Expected);
}

// The names fail for being only part of a table name, for being longer than one, for their case,
// or for a blank before the parenthesis. "Pci(0x1C" becomes a file path node because
// TextToDeviceNode gets it directly. In a path the splitter drops an unclosed piece before it is
// looked up, as "Pci(2" shows above.
INSTANTIATE_TEST_SUITE_P(Cases, DevicePathFallbackTest,
                         ::testing::Values(FallbackCase{u"Pc(1)"}, FallbackCase{u"PciRootX(0)"},
                                           FallbackCase{u"pci(0,0)"}, FallbackCase{u"Pci (0,0)"},
                                           FallbackCase{u"Pci"}, FallbackCase{u"Pci(0x1C"},
                                           FallbackCase{u"UartFlowCtrlX(1)"}, FallbackCase{u"\\EFI\\BOOT\\BOOTX64.EFI"},
                                           FallbackCase{u"Wi-Fi"}, FallbackCase{u"(1)"}));

TEST_F(DevicePathTextTest, NullAndEmptyTextsGiveNull) {
  EXPECT_EQ(TextToDevicePath(nullptr), nullptr);
  // An empty text is NULL, unlike one made of separators alone: "/,/" converts to a path without
  // nodes.
  EXPECT_EQ(TextToDevicePath(u""), nullptr);
  EXPECT_EQ(TextToDeviceNode(nullptr), nullptr);
  EXPECT_EQ(TextToDeviceNode(u""), nullptr);
}

TEST_F(DevicePathTextTest, ANodeTextEndsItsParametersAtTheFirstClosingParenthesis) {
  // TextToDeviceNode does not split at '/', so the second Pci is simply text behind the first
  // closing parenthesis.
  EXPECT_EQ(ConvertNode(u"Pci(1,2)/Pci(3,4)"), Hex("01 01 0600 02 01"));
  // Only "a(b" is taken as the parameter, bytes 61 28 62, although the parentheses balance one
  // character later. Nesting matters to the splitting of a path, not to where the parameters of a
  // node end.
  EXPECT_EQ(ConvertNode(u"Uri(a(b)c)"), Hex("03 18 0700 612862"));
}

TEST_F(DevicePathTextTest, TheCallersTextIsLeftUnchanged) {
  // The text has both separators and parameters cut at commas, so a conversion that wrote NULs
  // into the caller's buffer would show up in the comparisons below.
  const std::u16string Original = u"PciRoot(0)/Pci(1,2),Uri(x,y)/IPv4(1.2.3.4,TCP)";
  std::u16string Text = Original;
  EXPECT_TRUE(Convert(Text).has_value());
  EXPECT_EQ(Text, Original);
  EXPECT_TRUE(ConvertNode(Text).has_value());
  EXPECT_EQ(Text, Original);
}

// ---- Limits: node sizes come from the text, up to the 16-bit Length ---------------------------

TEST_F(DevicePathTextTest, VendorDataUpToTheLargestNodeIsKeptAndOneByteMoreDropsTheNode) {
  // The header and the GUID take 4 + 16 = 20 bytes, which leaves 65515 bytes of data, written as
  // 131030 digits.
  const size_t MaxData = 0xFFFF - 20;
  const std::u16string Largest = u"VenHw(" + kGuidText + u"," + std::u16string(2 * MaxData, u'A') + u")";
  const auto Node = ConvertNode(Largest);
  ASSERT_TRUE(Node.has_value());
  EXPECT_EQ(Node->size(), 0xFFFFu);
  EXPECT_EQ((*Node)[2] | ((*Node)[3] << 8), 0xFFFF);
  EXPECT_EQ(Node->back(), 0xAA);

  // One more digit is enough: the byte count rounds up to 65516 and the node would need 65536
  // bytes. In a 16-bit Length that would wrap to 0.
  const std::u16string TooLarge = u"VenHw(" + kGuidText + u"," + std::u16string(2 * MaxData + 1, u'A') + u")";
  EXPECT_EQ(ConvertNode(TooLarge), std::nullopt);
  // In a path the node is left out; the nodes around it stay.
  EXPECT_EQ(Printed(u"Pci(1,0)/" + TooLarge + u"/Pci(2,0)"), "Pci(0x1,0x0)/Pci(0x2,0x0)");
}

TEST_F(DevicePathTextTest, TextsTooLongForTheirNodeAreDropped) {
  // A file path node holds at most 32764 characters and its NUL.
  const auto Longest = ConvertNode(std::u16string(32764, u'f'));
  ASSERT_TRUE(Longest.has_value());
  // 4 + 2 * (32764 + 1) = 65534. One more character would need 65536 bytes, so 65535 is never
  // reached with two-byte characters.
  EXPECT_EQ(Longest->size(), 65534u);
  EXPECT_EQ(ConvertNode(std::u16string(32765, u'f')), std::nullopt);
  EXPECT_EQ(ConvertNode(u"UsbWwid(1,2,3," + std::u16string(40000, u's') + u")"), std::nullopt);
  EXPECT_EQ(ConvertNode(u"Uri(" + std::u16string(70000, u'u') + u")"), std::nullopt);
  // 16382 commas separate 16383 parameters of four bytes each: 4 + 4 * 16383 = 65536, one byte too
  // many. With one comma fewer the node has 65532 bytes and is built.
  EXPECT_EQ(ConvertNode(u"AcpiAdr(" + std::u16string(16382, u',') + u")"), std::nullopt);
  const auto Adr = ConvertNode(u"AcpiAdr(" + std::u16string(16381, u',') + u")");
  ASSERT_TRUE(Adr.has_value());
  EXPECT_EQ(Adr->size(), 4u + 4u * 16382u);
  // 5001 addresses of sixteen bytes each come to more than 80000 bytes, far above the limit.
  EXPECT_EQ(ConvertNode(u"Dns(" + std::u16string(5000, u',') + u")"), std::nullopt);
  // Only the node that is too long is left out. The conversion still succeeds and the path is
  // closed after the first node.
  EXPECT_EQ(Convert(u"Pci(0,0)/" + std::u16string(40000, u'x')), Hex("01 01 0600 00 00 7FFF0400"));
}

TEST_F(DevicePathTextTest, FixedFieldsTakeNoMoreThanTheirSizeFromTheText) {
  // 100 digits would be 50 bytes, but the address field holds 32. The 0x07 behind it shows that
  // the surplus neither overwrites nor shifts the next field.
  const std::u16string LongMac = u"MAC(" + std::u16string(100, u'1') + u",0x7)";
  Bytes Mac = Hex("03 0B 2500");
  Mac.insert(Mac.end(), 32, 0x11);
  Mac.push_back(0x07);
  EXPECT_EQ(ConvertNode(LongMac), Mac);

  Bytes Wifi = Hex("03 1C 2400");
  // These are the 32 characters that fit. The input goes on with 6789, which is cut off, and no
  // NUL is stored when the field is full.
  for (char C : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345")) Wifi.push_back(static_cast<uint8_t>(C));
  EXPECT_EQ(ConvertNode(u"Wi-Fi(ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789)"), Wifi);

  EXPECT_EQ(ConvertNode(u"Bluetooth(00112233445566778899)"), Hex("03 1B 0A00 001122334455"));
  EXPECT_EQ(ConvertNode(u"NVMe(1,1-2-3-4-5-6-7-8-9-10-11)"), Hex("03 17 1000 01000000 0102030405060708"));
  // Without a dash the whole text is one piece, the number 0x123456, of which the low byte 0x56 is
  // kept. It is not read as three bytes.
  EXPECT_EQ(ConvertNode(u"NVMe(1,123456)"), Hex("03 17 1000 01000000 56 Z7"));
  // A text of colons is no valid address, so both addresses stay zero and the node has the same
  // defaults as in the Network cases.
  EXPECT_EQ(ConvertNode(u"IPv6(" + std::u16string(3000, u':') + u")"), Hex("03 0D 3C00 Z38 02 00 Z16"));
}

// ---- Nodes and paths in pool memory ----------------------------------------------------------

TEST_F(DevicePathTextTest, NewDeviceNodeIsZeroFilledAndRefusesLengthsBelowTheHeader) {
  // The header alone is four bytes, so a shorter Length could not describe even itself.
  for (UINT16 Length : {0, 1, 3}) EXPECT_EQ(NewDeviceNode(1, 1, Length), nullptr) << Length;
  EFI_DEVICE_PATH_PROTOCOL *Header = NewDeviceNode(0x7F, 0xFF, 4);
  ASSERT_NE(Header, nullptr);
  // A header of type 7F FF and Length 4 is a complete empty path, which is why Take can measure
  // and free it.
  EXPECT_EQ(Take(Header), kEnd);
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(3, 0x0B, 37);
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(Platform.Pool().SizeOf(Node), std::optional<size_t>(37));
  const auto *B = reinterpret_cast<const uint8_t *>(Node);
  // The node is read by its known size. Take would walk on past the buffer in search of an end
  // node.
  EXPECT_EQ(Bytes(B, B + 37), Hex("03 0B 2500 Z33"));
  FreePool(Node);
}

// Both constants are bare nodes without an end node. Concat with kEnd makes a path of them, and
// AppendNodeToPath takes them as they are.
const Bytes kPci = Hex("01 01 0600 01 02");
const Bytes kUsb = Hex("03 05 0600 03 00");

Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes &P : Parts) All.insert(All.end(), P.begin(), P.end());
  return All;
}
// The result points into the vector, so the vector must outlive every use. A temporary such as
// Hex(...) lasts only to the end of the full expression.
const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &B) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(B.data());
}

TEST_F(DevicePathTextTest, JoinDevicePathsCopiesFirstWithoutItsEndThenSecond) {
  // The 7F 01 node in the middle ends an instance and not the path. Joining must copy it and drop
  // only the final 7F FF node.
  const Bytes First = Concat({kPci, Hex("7F01 0400"), kPci, kEnd});
  const Bytes Second = Concat({kUsb, kEnd});
  // Copies taken before the calls, to prove at the end that joining writes to neither input.
  const Bytes FirstBefore = First, SecondBefore = Second;
  EXPECT_EQ(Take(JoinDevicePaths(AsPath(First), AsPath(Second))), Concat({kPci, Hex("7F01 0400"), kPci, kUsb, kEnd}));
  EXPECT_EQ(Take(JoinDevicePaths(AsPath(First), AsPath(kEnd))), First);
  EXPECT_EQ(Take(JoinDevicePaths(AsPath(kEnd), AsPath(Second))), Second);
  EXPECT_EQ(First, FirstBefore);
  EXPECT_EQ(Second, SecondBefore);
}

TEST_F(DevicePathTextTest, JoinDevicePathsWithNullCopiesTheOther) {
  const Bytes Path = Concat({kPci, kEnd});
  EFI_DEVICE_PATH_PROTOCOL *Copy = JoinDevicePaths(AsPath(Path), nullptr);
  ASSERT_NE(Copy, nullptr);
  // The result must be a new buffer even if there is nothing to join, because the caller frees it
  // with FreePool.
  EXPECT_NE(static_cast<const void *>(Copy), static_cast<const void *>(Path.data()));
  EXPECT_EQ(Take(Copy), Path);
  EXPECT_EQ(Take(JoinDevicePaths(nullptr, AsPath(Path))), Path);
  // Two null paths give an empty path, not NULL. NULL is left for malformed input and a failed
  // allocation.
  EXPECT_EQ(Take(JoinDevicePaths(nullptr, nullptr)), kEnd);
}

TEST_F(DevicePathTextTest, MalformedPathsAreNeitherJoinedNorCopied) {
  const Bytes Good = Concat({kPci, kEnd});
  // In turn: a Length of 3, below the 4-byte header, an end node with a Length of 8 where 4 is
  // required, and a Length of 0, with which a walk from node to node would never advance.
  const std::vector<Bytes> Malformed = {Concat({Hex("01 01 0300"), kEnd}), Concat({kPci, Hex("7FFF 0800 0000 0000")}),
                                        Concat({Hex("01 01 0000"), kEnd})};
  for (const Bytes &Bad : Malformed) {
    EXPECT_EQ(JoinDevicePaths(AsPath(Bad), AsPath(Good)), nullptr);
    EXPECT_EQ(JoinDevicePaths(AsPath(Good), AsPath(Bad)), nullptr);
    EXPECT_EQ(JoinDevicePaths(AsPath(Bad), nullptr), nullptr);
    // A null partner does not skip the check: the path that would merely be copied is still
    // refused when malformed.
    EXPECT_EQ(JoinDevicePaths(nullptr, AsPath(Bad)), nullptr);
    EXPECT_EQ(AppendNodeToPath(AsPath(Bad), AsPath(kUsb)), nullptr);
    EXPECT_EQ(AppendNodeToPath(AsPath(Bad), nullptr), nullptr);
  }
}

TEST_F(DevicePathTextTest, AppendNodeToPathAddsOneNodeBeforeTheEnd) {
  const Bytes Path = Concat({kPci, kEnd});
  EXPECT_EQ(Take(AppendNodeToPath(AsPath(Path), AsPath(kUsb))), Concat({kPci, kUsb, kEnd}));
  // A null path counts as an empty one, so the result holds just the node and the end node.
  EXPECT_EQ(Take(AppendNodeToPath(nullptr, AsPath(kUsb))), Concat({kUsb, kEnd}));
  EXPECT_EQ(Take(AppendNodeToPath(AsPath(Path), nullptr)), Path);
  EXPECT_EQ(Take(AppendNodeToPath(nullptr, nullptr)), kEnd);
  // Only the node's Length bytes are taken, whatever follows it.
  const Bytes NodeAndMore = Concat({kUsb, Hex("EEEEEEEE")});
  EXPECT_EQ(Take(AppendNodeToPath(AsPath(Path), AsPath(NodeAndMore))), Concat({kPci, kUsb, kEnd}));
  // A node shorter than its header cannot be appended.
  EXPECT_EQ(AppendNodeToPath(AsPath(Path), AsPath(Hex("01 01 0200 0000"))), nullptr);
  EXPECT_EQ(Path, Concat({kPci, kEnd}));
}

// ---- Allocation failures -----------------------------------------------------------------------

TEST_F(DevicePathTextTest, AnExhaustedPoolGivesNullAndLeaksNothing) {
  // With every request refused, TextToDeviceNode must give NULL for a named node and must not fall
  // back to a file path node.
  Platform.Pool().FailAll(true);
  EXPECT_EQ(TextToDevicePath(u"PciRoot(0)/Pci(1,0)"), nullptr);
  EXPECT_EQ(TextToDeviceNode(u"Pci(1,0)"), nullptr);
  EXPECT_EQ(NewDeviceNode(1, 1, 6), nullptr);
  EXPECT_EQ(JoinDevicePaths(nullptr, nullptr), nullptr);
  Platform.Pool().FailAll(false);
}

// Failing each allocation in turn: a node that cannot be built is dropped, a path that cannot
// be built is NULL, no named node turns into a file path node, and nothing leaks.
TEST_F(DevicePathTextTest, EachFailedAllocationDropsANodeOrTheWholePath) {
  const std::u16string Text = u"Pci(0,0)/Pci(1,0)";
  // A first run without failures counts the allocations one conversion makes. The loop then fails
  // each of them once, so it keeps covering them all when the converter allocates more or less
  // often.
  const uint64_t Before = Platform.Pool().Allocations();
  EXPECT_EQ(Printed(Text), "Pci(0x0,0x0)/Pci(0x1,0x0)");
  const uint64_t Needed = Platform.Pool().Allocations() - Before;
  std::set<std::string> Seen;
  for (uint64_t N = 1; N <= Needed; ++N) {
    Platform.Pool().FailNth(N);
    Seen.insert(Printed(Text));
    // Failure injection is switched off before the next round, which arms it again with its own N.
    Platform.Pool().FailNth(0);
    // Printed has already freed a path that was built, so anything still outstanding was lost on
    // an error path.
    EXPECT_EQ(Platform.Pool().Outstanding(), 0u) << "failing allocation " << N;
  }
  // The comparison is exact in both directions: NULL and the loss of either node must each occur,
  // and any other text, such as a node turned into a file path, would add an element. The full
  // path is absent because in each round one needed allocation fails.
  EXPECT_EQ(Seen, (std::set<std::string>{"<null>", "Pci(0x0,0x0)", "Pci(0x1,0x0)"}));
}

// ---- Round trips through the host printer ------------------------------------------------------

class DevicePathRoundTripTest : public DevicePathTextTest, public ::testing::WithParamInterface<const char16_t *> {};

// The input must be in the very form the printer uses, for example "Pci(0x1F,0x7)" and not
// "Pci(31,7)". Other spellings that the converter accepts belong in the byte tables.
TEST_P(DevicePathRoundTripTest, PrintsBackTheSameText) {
  const std::u16string Text = WithGuid(GetParam());
  EXPECT_EQ(Printed(Text), Narrow(Text));
}

// Kinds without a name of their own print as HardwarePath or Path with decimal numbers.
// Path(127,2) has the type of an end node but neither the instance subtype 1 nor the final subtype
// 255, so it has to survive as an ordinary node.
INSTANTIATE_TEST_SUITE_P(
    Hardware, DevicePathRoundTripTest,
    ::testing::Values(u"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)", u"Pci(0x1F,0x7)", u"PcCard(0x3)",
                      u"MemoryMapped(0xB,0xFED00000,0xFED003FF)", u"VenHw(G,0A0B)", u"VenHw(G)", u"Ctrl(0x1)",
                      u"BMC(0x1,0xCA2)", u"HardwarePath(99,0A0B)", u"Path(6,1,0102)", u"Path(127,2)"));

// Acpi(PNP0A03,...) is missing on purpose of form: its bytes equal those of PciRoot and would
// print under that name, so PNP0C09 stands in the list. An ID that is not a PNP one is printed as
// a number.
INSTANTIATE_TEST_SUITE_P(
    Acpi, DevicePathRoundTripTest,
    ::testing::Values(u"PcieRoot(0x1)", u"Floppy(0x0)", u"Keyboard(0x0)", u"Serial(0x1)", u"ParallelPort(0x0)",
                      u"Acpi(PNP0C09,0x0)", u"Acpi(0x80000000,0x9)", u"AcpiEx(PNP0A03,PNP0A08,0x2,AB,C,D)",
                      u"AcpiEx(PNP0A03,0x0,0x0,,,)", u"AcpiExp(PNP0A03,0x0,UID1)",
                      u"AcpiAdr(0x80010100,0x80010200)", u"AcpiPath(9,01)"));

// Values without a keyword must come back as numbers, such as Ata(0x2,0x3,0x0), UartFlowCtrl(0x3)
// and the 0x9 and 0x7 of Uart. DEFAULT cannot appear here, since it is stored as 115200 or 8 and
// prints as that. Bay 256 is the highest that fits, because one less, 255, is what goes into the
// byte.
INSTANTIATE_TEST_SUITE_P(
    Messaging, DevicePathRoundTripTest,
    ::testing::Values(u"Ata(Secondary,Slave,0x5)", u"Ata(0x2,0x3,0x0)", u"Scsi(0x1,0x2)",
                      u"Fibre(0x1122334455667788,0x1)", u"FibreEx(0x1122334455667788,0x1)", u"I1394(0123456789ABCDEF)",
                      u"USB(0x3,0x0)", u"I2O(0x7)", u"Infiniband(0x1,G,0x2,0x3,0x4)", u"VenMsg(G,FF)", u"VenPcAnsi()",
                      u"VenVt100()", u"VenVt100Plus()", u"VenUtf8()", u"DebugPort()", u"UartFlowCtrl(XonXoff)",
                      u"UartFlowCtrl(Hardware)", u"UartFlowCtrl(None)", u"UartFlowCtrl(0x3)",
                      u"SAS(0x5000C500,0x0,0x1,SATA,External,Expanded,3)", u"SAS(0x1,0x2,0x3,NoTopology)",
                      u"SAS(0x1,0x2,0x3,SAS,Internal,Direct)", u"SAS(0x0,0x0,0x0,0x15)",
                      u"SasEx(0x5000C50000000001,0x2,0x3,SAS,Internal,Direct)",
                      u"SasEx(0x1,0x2,0x3,SATA,Internal,Expanded,256)", u"NVMe(0x1,00-11-22-33-44-55-66-77)",
                      u"UFS(0x0,0x1)", u"SD(0x2)", u"eMMC(0x1)", u"Uart(115200,8,N,1)", u"Uart(9600,7,O,2)",
                      u"Uart(0,0,D,D)", u"Uart(57600,6,0x9,0x7)", u"Unit(0x5)", u"Sata(0x1,0xFFFF,0x0)", u"Msg(255)"));

// A class with no name of its own prints as UsbClass. Class 0xFE depends on the subclass too: 1, 2
// and 3 have names, while 4 falls back to UsbClass with all five numbers. Parameters left out on
// input come back as 0xFFFF or 0xFF, so they are written out here.
INSTANTIATE_TEST_SUITE_P(
    Usb, DevicePathRoundTripTest,
    ::testing::Values(u"UsbClass(0x8086,0x1234,0x3F,0x1,0x2)", u"UsbAudio(0x1,0x2,0x3,0x4)",
                      u"UsbCDCControl(0xFFFF,0xFFFF,0xFF,0xFF)", u"UsbHID(0x46D,0xC52B,0x1,0x1)",
                      u"UsbImage(0x1,0x2,0x3,0x4)", u"UsbPrinter(0x1,0x2,0x3,0x4)", u"UsbMassStorage(0x1,0x2,0x6,0x50)",
                      u"UsbHub(0x1,0x2,0x0,0x0)", u"UsbCDCData(0x1,0x2,0x3,0x4)", u"UsbSmartCard(0x1,0x2,0x3,0x4)",
                      u"UsbVideo(0x1,0x2,0x3,0x4)", u"UsbDiagnostic(0x1,0x2,0x3,0x4)", u"UsbWireless(0x1,0x2,0x1,0x1)",
                      u"UsbDeviceFirmwareUpdate(0x1,0x2,0x3)", u"UsbIrdaBridge(0xFFFF,0xFFFF,0xFF)",
                      u"UsbTestAndMeasurement(0x1,0x2,0x1)", u"UsbClass(0x1,0x2,0xFE,0x4,0x5)",
                      u"UsbWwid(0x1,0x2,0x3,\"AB\")", u"UsbWwid(0x0,0x0,0x0,\"\")"));

// How much of a MAC address is printed depends on the interface type: with 0x1 only six bytes
// appear, with 0x6 all 32. IPv6 groups print in full without a "::" gap, so the texts spell out
// every zero group, and IPv4 prints all six parameters.
INSTANTIATE_TEST_SUITE_P(
    Network, DevicePathRoundTripTest,
    ::testing::Values(u"MAC(001122334455,0x1)", u"MAC(00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF,0x6)",
                      u"IPv4(192.168.0.1:80,TCP,Static,192.168.0.2:1024,192.168.0.254,255.255.255.0)",
                      u"IPv4(10.0.0.1,UDP,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)", u"IPv4(1.2.3.4,0x2F,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)",
                      u"IPv6(fe80:0:0:0:0:0:0:1,UDP,StatelessAutoConfigure,0:0:0:0:0:0:0:0,64,fe80:0:0:0:0:0:0:fffe)",
                      u"IPv6([2001:db8:0:0:0:0:0:1]:8080,TCP,Static,[0:0:0:0:0:0:0:1]:1,0,0:0:0:0:0:0:0:0)",
                      u"IPv6(0:0:0:0:0:0:0:0,TCP,StatefulAutoConfigure,0:0:0:0:0:0:0:0,128,0:0:0:0:0:0:0:0)",
                      u"iSCSI(iqn.x,0x1,0x2,CRC32C,None,CHAP_UNI,TCP)", u"iSCSI(t,0x0,0x0,None,CRC32C,None,0x5)",
                      u"iSCSI(t,0x0,0x0,None,None,CHAP_BI,TCP)", u"Vlan(100)", u"Dns(192.168.0.1,10.0.0.1)",
                      u"Dns(fe80:0:0:0:0:0:0:1)", u"Uri(http://a/b)", u"Bluetooth(001122334455)", u"Wi-Fi(HomeNet)",
                      u"BluetoothLE(001122334455,0x1)"));

// MediaPath prints its subtype in decimal and whole bytes: "MediaPath(0x20,ABC)" from the byte
// table has the same bytes as MediaPath(32,AB0C) but would not print back. BBS likewise prints an
// empty string as two quotes, where the converter also accepts nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Media, DevicePathRoundTripTest,
    ::testing::Values(u"HD(1,GPT,G,0x800,0x100000)", u"HD(2,MBR,0xAABBCCDD,0x3F,0x1000)", u"HD(3,0x0,0,0x1,0x2)",
                      u"CDROM(0x0,0x10,0x20)", u"VenMedia(G,FF)", u"Media(G)", u"FvFile(G)", u"Fv(G)",
                      u"Fv(G)/FvFile(G)", u"Offset(0x100,0x1FF)", u"RamDisk(0x1000,0x1FFF,0x1,G)",
                      u"VirtualDisk(0x1000,0x1FFF,0x0)", u"VirtualCD(0x0,0x0,0x2)", u"PersistentVirtualDisk(0x1,0x2,0x3)",
                      u"PersistentVirtualCD(0x1,0x2,0x3)", u"MediaPath(32,AB0C)", u"BBS(HD,\"Disk\",0x10)",
                      u"BBS(0x80,\"\",0x0)", u"BbsPath(2,00)", u"\\EFI\\BOOT\\BOOTX64.EFI",
                      u"PciRoot(0x0)/Pci(0x2,0x0),PciRoot(0x0)/Pci(0x3,0x0)/USB(0x1,0x0)/Unit(0x0)"));

// The names a text is matched against, as NUL-separated ASCII.
std::vector<std::u16string> NodeNames() {
  std::vector<std::u16string> Names;
  // The names lie one after another, each with its NUL, and an empty name ends the table. Adding
  // strlen + 1 steps over the NUL to the next name.
  for (const char *Name = mDevicePathNodeNames; *Name != 0; Name += std::strlen(Name) + 1) {
    Names.emplace_back(Name, Name + std::strlen(Name));
  }
  return Names;
}

TEST(DevicePathNodeTextTableTest, HoldsEveryNameOnceInOrder) {
  // The array has the size of the declared count, so a name too many here does not compile, and a
  // name too few leaves a null pointer at the end. A new table entry must be added at the same
  // position.
  static const char16_t *const kNames[kDevicePathNodeTextCount] = {
      u"Path", u"HardwarePath", u"Pci", u"PcCard", u"MemoryMapped", u"VenHw", u"Ctrl", u"BMC", u"AcpiPath", u"Acpi",
      u"PciRoot", u"PcieRoot", u"Floppy", u"Keyboard", u"Serial", u"ParallelPort", u"AcpiEx", u"AcpiExp", u"AcpiAdr",
      u"Msg", u"Ata", u"Scsi", u"Fibre", u"FibreEx", u"I1394", u"USB", u"I2O", u"Infiniband", u"VenMsg", u"VenPcAnsi",
      u"VenVt100", u"VenVt100Plus", u"VenUtf8", u"UartFlowCtrl", u"SAS", u"SasEx", u"NVMe", u"UFS", u"SD", u"eMMC",
      u"DebugPort", u"MAC", u"IPv4", u"IPv6", u"Uart", u"UsbClass", u"UsbAudio", u"UsbCDCControl", u"UsbHID",
      u"UsbImage", u"UsbPrinter", u"UsbMassStorage", u"UsbHub", u"UsbCDCData", u"UsbSmartCard", u"UsbVideo",
      u"UsbDiagnostic", u"UsbWireless", u"UsbDeviceFirmwareUpdate", u"UsbIrdaBridge", u"UsbTestAndMeasurement",
      u"UsbWwid", u"Unit", u"iSCSI", u"Vlan", u"Dns", u"Uri", u"Bluetooth", u"Wi-Fi", u"BluetoothLE", u"MediaPath",
      u"HD", u"CDROM", u"VenMedia", u"Media", u"Fv", u"FvFile", u"Offset", u"RamDisk", u"VirtualDisk", u"VirtualCD",
      u"PersistentVirtualDisk", u"PersistentVirtualCD", u"BbsPath", u"BBS", u"Sata"};
  const std::vector<std::u16string> Names = NodeNames();
  // This has to be an ASSERT: with fewer names the loop below would index past the end of Names.
  ASSERT_EQ(Names.size(), kDevicePathNodeTextCount);
  for (UINTN I = 0; I < kDevicePathNodeTextCount; ++I) EXPECT_EQ(Names[I], std::u16string(kNames[I])) << I;
}

// Every name of the table, given an empty parameter list, builds a node of its own kind
// rather than falling back to a file path node.
TEST_F(DevicePathTextTest, EveryTableNameWithEmptyParametersBuildsANamedNode) {
  for (const std::u16string &Name : NodeNames()) {
    const std::u16string Text = Name + u"()";
    const auto Node = ConvertNode(Text);
    ASSERT_TRUE(Node.has_value()) << Narrow(Text);
    // Type 4 with subtype 4 is the file path node. Finding it here would mean that the name was
    // not recognised or that its builder was not used.
    EXPECT_FALSE((*Node)[0] == 0x04 && (*Node)[1] == 0x04) << Narrow(Text);
  }
}

}  // namespace
}  // namespace sim::testing
