// Device path printer. Each node is decoded only when its Length is exactly (or, for nodes
// with variable data, at least) what its kind needs; any other node is printed in the
// generic form with its data in hexadecimal, so that nothing is read past the node and what
// is printed converts back to the same bytes wherever the text form can say them.
#include "sim/trace/device_path_printer.h"

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "lib/device_path_text_layout.h"
#include "uefi/media_file_path.h"
#include "host/json/hex_text.h"

namespace sim {
namespace {

using namespace DevicePathLayout;

using jsonvalues::HexText;

std::string Dec(uint64_t Value) { return std::to_string(Value); }

// Two capitals per byte, high half first: 0x0A gives 0A. No bytes give an empty string, which the
// callers take as a sign to leave the data parameter out.
std::string HexBytes(std::span<const uint8_t> Bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string Text;
  for (uint8_t B : Bytes) {
    Text += kDigits[B >> 4];
    Text += kDigits[B & 0xF];
  }
  return Text;
}

// Writes one to three bytes, enough for a 16-bit character. 0xE9 becomes C3 A9, and 0x20AC becomes
// E2 82 AC.
void AppendUtf8(std::string &Text, uint32_t C) {
  if (C < 0x80) {
    Text += static_cast<char>(C);
  } else if (C < 0x800) {
    Text += static_cast<char>(0xC0 | (C >> 6));
    Text += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Text += static_cast<char>(0xE0 | (C >> 12));
    Text += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Text += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// Bounds-checked little-endian reads of one node; a read outside the node gives 0 (the
// decoders check lengths first, so this is only a second line of defence).
class NodeView {
 public:
  explicit NodeView(std::span<const uint8_t> Node) : Node_(Node) {}
  size_t Size() const { return Node_.size(); }
  uint8_t Type() const { return U8(0); }
  uint8_t SubType() const { return U8(1); }
  // Comparing Count with what is left after Offset avoids the overflow that Offset + Count could
  // have, and the first test keeps the subtraction from wrapping. In an 8-byte node, offset 6 with
  // count 4 fails because 2 bytes are left.
  bool Has(size_t Offset, size_t Count) const { return Offset <= Node_.size() && Count <= Node_.size() - Offset; }
  uint64_t Le(size_t Offset, size_t Count) const {
    if (!Has(Offset, Count)) return 0;
    uint64_t Value = 0;
    // Starts at the highest offset, so the bytes 34 12 give 0x1234. The bytewise read also makes
    // unaligned fields harmless. Count may be at most 8, or the upper bytes are shifted out.
    for (size_t I = Count; I > 0; --I) Value = (Value << 8) | Node_[Offset + I - 1];
    return Value;
  }
  // The same bytes 34 12 give 0x3412 here. Used for fields that are stored most significant byte
  // first, such as IPv6 groups.
  uint64_t Be(size_t Offset, size_t Count) const {
    if (!Has(Offset, Count)) return 0;
    uint64_t Value = 0;
    for (size_t I = 0; I < Count; ++I) Value = (Value << 8) | Node_[Offset + I];
    return Value;
  }
  uint8_t U8(size_t Offset) const { return static_cast<uint8_t>(Le(Offset, 1)); }
  uint16_t U16(size_t Offset) const { return static_cast<uint16_t>(Le(Offset, 2)); }
  uint32_t U32(size_t Offset) const { return static_cast<uint32_t>(Le(Offset, 4)); }
  uint64_t U64(size_t Offset) const { return Le(Offset, 8); }
  std::span<const uint8_t> Bytes(size_t Offset, size_t Count) const {
    if (!Has(Offset, Count)) return {};
    return Node_.subspan(Offset, Count);
  }
  std::span<const uint8_t> From(size_t Offset) const {
    // An offset equal to the size is allowed and gives an empty span, which is how a node without
    // data looks.
    if (Offset > Node_.size()) return {};
    return Node_.subspan(Offset);
  }
  // Compares the bytes as they lie in the node, so the constants must be in that layout too, with
  // the first three GUID fields little-endian.
  bool GuidIs(size_t Offset, const GuidBytes &Guid) const {
    auto B = Bytes(Offset, 16);
    if (B.size() != 16) return false;
    for (size_t I = 0; I < 16; ++I) {
      if (B[I] != Guid.Bytes[I]) return false;
    }
    return true;
  }
  std::string Guid(size_t Offset) const {
    // The first three fields are read as little-endian numbers and the last eight bytes in stored
    // order. The text takes 36 characters and a NUL.
    char Buffer[40];
    std::snprintf(Buffer, sizeof(Buffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", U32(Offset),
                  U16(Offset + 4), U16(Offset + 6), U8(Offset + 8), U8(Offset + 9), U8(Offset + 10),
                  U8(Offset + 11), U8(Offset + 12), U8(Offset + 13), U8(Offset + 14), U8(Offset + 15));
    return Buffer;
  }
  // ASCII characters from Offset up to a NUL or End (exclusive).
  std::string Ascii(size_t Offset, size_t End) const {
    std::string Text;
    for (size_t I = Offset; I < End && I < Node_.size() && Node_[I] != 0; ++I) Text += static_cast<char>(Node_[I]);
    return Text;
  }
  // Offset of the first NUL at or after Offset, if there is one inside the node.
  std::optional<size_t> FindNul(size_t Offset) const {
    for (size_t I = Offset; I < Node_.size(); ++I) {
      if (Node_[I] == 0) return I;
    }
    return std::nullopt;
  }
  // UCS-2 characters from Offset up to a NUL or the end of the node, as UTF-8.
  std::string Ucs2(size_t Offset) const {
    std::string Text;
    // The test on I + 1 leaves a single odd byte at the end unread.
    for (size_t I = Offset; I + 1 < Node_.size(); I += 2) {
      const uint16_t C = U16(I);
      if (C == 0) break;
      AppendUtf8(Text, C);
    }
    return Text;
  }

 private:
  // A view, not a copy: the caller's buffer must outlive this object.
  std::span<const uint8_t> Node_;
};

// An empty parameter keeps its place between the commas, so a, an empty string and b give
// Name(a,,b) and the later positions do not shift.
std::string Call(const std::string &Name, std::initializer_list<std::string> Params) {
  std::string Text = Name + "(";
  bool First = true;
  for (const auto &P : Params) {
    if (!First) Text += ",";
    Text += P;
    First = false;
  }
  return Text + ")";
}

// Name(SubType[,Data]) for the generic forms whose type the name fixes, Path(Type,SubType[,Data])
// for the rest.
std::string GenericNode(const NodeView &N) {
  // Everything after the header is dumped, so no byte of the data is lost. A hardware node of
  // subtype 9 with the data 01 02 gives HardwarePath(9,0102); with type 6 the same node gives
  // Path(6,9,0102).
  const std::string Data = HexBytes(N.From(kHeader));
  std::string Text;
  switch (N.Type()) {
    case HARDWARE_DEVICE_PATH: Text = "HardwarePath(" + Dec(N.SubType()); break;
    case ACPI_DEVICE_PATH: Text = "AcpiPath(" + Dec(N.SubType()); break;
    case MESSAGING_DEVICE_PATH: Text = "Msg(" + Dec(N.SubType()); break;
    case MEDIA_DEVICE_PATH: Text = "MediaPath(" + Dec(N.SubType()); break;
    case BBS_DEVICE_PATH: Text = "BbsPath(" + Dec(N.SubType()); break;
    default: Text = "Path(" + Dec(N.Type()) + "," + Dec(N.SubType()); break;
  }
  if (!Data.empty()) Text += "," + Data;
  return Text + ")";
}

// The caller must have checked that the node holds the whole GUID. Whatever follows it is added in
// hexadecimal.
std::string VendorNode(const std::string &Name, const NodeView &N) {
  std::string Text = Name + "(" + N.Guid(kVendorGuidOffset);
  const std::string Data = HexBytes(N.From(kVendorLength));
  if (!Data.empty()) Text += "," + Data;
  return Text + ")";
}

// An EISA id as "PNP0A03" when its three letters are capitals, otherwise as a number.
std::string EisaId(uint32_t Id) {
  // The low 16 bits hold three letters of 5 bits, with 1 for A, and the high 16 bits the product
  // number. 0x0A0341D0 has the letters 16, 14 and 16 and the number 0A03, which gives PNP0A03.
  const uint32_t Letters[3] = {(Id >> 10) & 0x1F, (Id >> 5) & 0x1F, Id & 0x1F};
  for (uint32_t L : Letters) {
    // Values outside 1 to 26 are not letters, and a set bit 15 would vanish from the letter form,
    // so such ids stay numbers.
    if (L < 1 || L > 26 || (Id & 0x8000) != 0) return HexText(Id);
  }
  char Buffer[8];
  // The character @ comes just before A, so adding 1 gives A. Seven characters and the NUL fill
  // the buffer exactly.
  std::snprintf(Buffer, sizeof(Buffer), "%c%c%c%04X", '@' + Letters[0], '@' + Letters[1], '@' + Letters[2],
                Id >> 16);
  return Buffer;
}

// An empty result, for an unknown subtype or a wrong length, makes DeviceNodeToText fall back to
// GenericNode. The other node functions that return an optional work the same way.
std::optional<std::string> HardwareNode(const NodeView &N) {
  const size_t L = N.Size();
  switch (N.SubType()) {
    case HW_PCI_DP:
      // The node stores the function before the device, while the text names the device first, so
      // the two bytes are swapped.
      if (L == kPciLength) return Call("Pci", {HexText(N.U8(5)), HexText(N.U8(4))});
      break;
    case HW_PCCARD_DP:
      if (L == kPcCardLength) return Call("PcCard", {HexText(N.U8(4))});
      break;
    case HW_MEMMAP_DP:
      if (L == kMemMapLength) return Call("MemoryMapped", {HexText(N.U32(4)), HexText(N.U64(8)), HexText(N.U64(16))});
      break;
    case HW_VENDOR_DP:
      if (L >= kVendorLength) return VendorNode("VenHw", N);
      break;
    case HW_CONTROLLER_DP:
      if (L == kControllerLength) return Call("Ctrl", {HexText(N.U32(4))});
      break;
    case HW_BMC_DP:
      if (L == kBmcLength) return Call("BMC", {HexText(N.U8(4)), HexText(N.U64(5))});
      break;
  }
  return std::nullopt;
}

std::optional<std::string> AcpiNode(const NodeView &N) {
  const size_t L = N.Size();
  switch (N.SubType()) {
    case ACPI_DP: {
      if (L != kAcpiLength) break;
      const uint32_t Hid = N.U32(4);
      const std::string Uid = HexText(N.U32(8));
      // These names imply the hardware id, so the unique id is the one parameter left. An id that
      // is not listed is written out by the Acpi form.
      if (Hid == kPciRootHid) return Call("PciRoot", {Uid});
      if (Hid == kPcieRootHid) return Call("PcieRoot", {Uid});
      if (Hid == kFloppyHid) return Call("Floppy", {Uid});
      if (Hid == kKeyboardHid) return Call("Keyboard", {Uid});
      if (Hid == kSerialHid) return Call("Serial", {Uid});
      if (Hid == kParallelPortHid) return Call("ParallelPort", {Uid});
      return Call("Acpi", {EisaId(Hid), Uid});
    }
    case ACPI_EXTENDED_DP: {
      if (L < kAcpiExMinLength) break;
      // Three NUL-terminated strings follow the fixed part, in the order HID, UID, CID. The bytes
      // 00 41 00 00 there mean an empty HID, the UID A and an empty CID. The third NUL must be the
      // last byte of the node, since anything after it would be missing from the text.
      const auto HidEnd = N.FindNul(kAcpiExFixedLength);
      if (!HidEnd) break;
      const auto UidEnd = N.FindNul(*HidEnd + 1);
      if (!UidEnd) break;
      const auto CidEnd = N.FindNul(*UidEnd + 1);
      if (!CidEnd || *CidEnd + 1 != L) break;
      const std::string HidStr = N.Ascii(kAcpiExFixedLength, *HidEnd);
      const std::string UidStr = N.Ascii(*HidEnd + 1, *UidEnd);
      const std::string CidStr = N.Ascii(*UidEnd + 1, *CidEnd);
      const uint32_t Uid = N.U32(8);
      // The short form has no place for the numeric UID or for the HID and CID strings, so it is
      // chosen when these are zero or empty and a UID string exists.
      if (HidStr.empty() && CidStr.empty() && Uid == 0 && !UidStr.empty()) {
        return Call("AcpiExp", {EisaId(N.U32(4)), EisaId(N.U32(12)), UidStr});
      }
      // The text has the CID string before the UID string, the reverse of their order in the node.
      return Call("AcpiEx", {EisaId(N.U32(4)), EisaId(N.U32(12)), HexText(Uid), HidStr, CidStr, UidStr});
    }
    case ACPI_ADR_DP: {
      // The data must be a whole number of 4-byte values; a remainder sends the node to the
      // generic form.
      if (L < kAcpiAdrMinLength || (L - kHeader) % 4 != 0) break;
      std::string Text = "AcpiAdr(";
      for (size_t Offset = kHeader; Offset < L; Offset += 4) {
        if (Offset != kHeader) Text += ",";
        Text += HexText(N.U32(Offset));
      }
      return Text + ")";
    }
  }
  return std::nullopt;
}

std::string Ipv4Address(const NodeView &N, size_t Offset) {
  return Dec(N.U8(Offset)) + "." + Dec(N.U8(Offset + 1)) + "." + Dec(N.U8(Offset + 2)) + "." + Dec(N.U8(Offset + 3));
}

// Writes eight groups without leading zeros and without shortening a run of zeros: 20 01 0D B8
// followed by twelve zero bytes gives 2001:db8:0:0:0:0:0:0.
std::string Ipv6Address(const NodeView &N, size_t Offset) {
  std::string Text;
  for (size_t I = 0; I < 8; ++I) {
    char Buffer[8];
    std::snprintf(Buffer, sizeof(Buffer), "%x", static_cast<unsigned>(N.Be(Offset + 2 * I, 2)));
    if (I != 0) Text += ":";
    Text += Buffer;
  }
  return Text;
}

std::string WithPort(const std::string &Address, uint16_t Port, bool Brackets) {
  // Port 0 counts as no port and is left out. The brackets keep an IPv6 address's own colons apart
  // from the one before the port.
  if (Port == 0) return Address;
  return (Brackets ? "[" + Address + "]" : Address) + ":" + Dec(Port);
}

std::string IpProtocol(uint16_t Protocol) {
  if (Protocol == 17) return "UDP";
  if (Protocol == 6) return "TCP";
  return HexText(Protocol);
}

std::string SasTopology(uint16_t Info) {
  if (Info == kSasTopologyNone) return "NoTopology";
  const uint16_t Kind = Info & kSasTopologyKindMask;
  // The words are used when they can express all the bits. The first kind needs bit 7 and the
  // whole upper byte to be zero; the second needs bit 7 to be zero, as its upper byte is printed
  // below. Other values stay numbers so that no bit is dropped.
  const bool Described = (Kind == kSasTopologyByte0 && (Info & 0xFF80) == 0) ||
                         (Kind == kSasTopologyWithBay && (Info & 0x80) == 0);
  if (!Described) return HexText(Info);
  std::string Text = (Info & kSasTopologySata) ? "SATA" : "SAS";
  Text += (Info & kSasTopologyExternal) ? ",External" : ",Internal";
  Text += (Info & kSasTopologyExpanded) ? ",Expanded" : ",Direct";
  // The upper byte counts from 0 and the text from 1, so a stored 3 is printed as 4.
  if (Kind == kSasTopologyWithBay) Text += "," + Dec(((Info >> 8) & 0xFF) + 1);
  return Text;
}

// Takes the port before the topology, as the text has them. The nodes store the topology first,
// which is why both callers pass the higher offset before the lower one.
std::string SasText(const std::string &Name, uint64_t Address, uint64_t Lun, uint16_t Rtp, uint16_t Topology) {
  return Call(Name, {HexText(Address), HexText(Lun), HexText(Rtp), SasTopology(Topology)});
}

std::optional<std::string> MessagingVendorNode(const NodeView &N) {
  const size_t L = N.Size();
  if (L < kVendorLength) return std::nullopt;
  // These names take no parameters, so they are used when the node ends right after the GUID. A
  // longer node with the same GUID goes on to VenMsg, where its extra data is shown.
  if (L == kVendorLength) {
    if (N.GuidIs(kVendorGuidOffset, kPcAnsiGuid)) return "VenPcAnsi()";
    if (N.GuidIs(kVendorGuidOffset, kVt100Guid)) return "VenVt100()";
    if (N.GuidIs(kVendorGuidOffset, kVt100PlusGuid)) return "VenVt100Plus()";
    if (N.GuidIs(kVendorGuidOffset, kVtUtf8Guid)) return "VenUtf8()";
    if (N.GuidIs(kVendorGuidOffset, kDebugPortGuid)) return "DebugPort()";
  }
  if (L == kUartFlowControlLength && N.GuidIs(kVendorGuidOffset, kUartFlowControlGuid)) {
    const uint32_t Map = N.U32(kVendorLength);
    if (Map == 0) return "UartFlowCtrl(None)";
    if (Map == kUartFlowHardware) return "UartFlowCtrl(Hardware)";
    if (Map == kUartFlowXonXoff) return "UartFlowCtrl(XonXoff)";
    return Call("UartFlowCtrl", {HexText(Map)});
  }
  // The SAS text has no place for the four bytes at offset 20. When they are not zero the node is
  // printed as VenMsg, which shows them.
  if (L == kSasLength && N.GuidIs(kVendorGuidOffset, kSasGuid) && N.U32(20) == 0) {
    return SasText("SAS", N.U64(24), N.U64(32), N.U16(42), N.U16(40));
  }
  return VendorNode("VenMsg", N);
}

std::string UsbClassNode(const NodeView &N) {
  const std::string Vid = HexText(N.U16(4));
  const std::string Pid = HexText(N.U16(6));
  const uint8_t Class = N.U8(8);
  const std::string SubClass = HexText(N.U8(9));
  const std::string Protocol = HexText(N.U8(10));
  static constexpr std::pair<uint8_t, const char *> kClasses[] = {
      {0x01, "UsbAudio"},     {0x02, "UsbCDCControl"}, {0x03, "UsbHID"},        {0x06, "UsbImage"},
      {0x07, "UsbPrinter"},   {0x08, "UsbMassStorage"}, {0x09, "UsbHub"},       {0x0A, "UsbCDCData"},
      {0x0B, "UsbSmartCard"}, {0x0E, "UsbVideo"},      {0xDC, "UsbDiagnostic"}, {0xE0, "UsbWireless"},
  };
  for (const auto &[Value, Name] : kClasses) {
    // The name already states the class, so only the subclass and protocol follow the two ids.
    if (Class == Value) return Call(Name, {Vid, Pid, SubClass, Protocol});
  }
  // In class 0xFE the subclass selects the name and is then left out too. Subclass 4, for example,
  // has no name here and is printed by UsbClass with all five values.
  if (Class == 0xFE) {
    switch (N.U8(9)) {
      case 1: return Call("UsbDeviceFirmwareUpdate", {Vid, Pid, Protocol});
      case 2: return Call("UsbIrdaBridge", {Vid, Pid, Protocol});
      case 3: return Call("UsbTestAndMeasurement", {Vid, Pid, Protocol});
    }
  }
  return Call("UsbClass", {Vid, Pid, HexText(Class), SubClass, Protocol});
}

std::string UartNode(const NodeView &N) {
  // Both tables are indexed by the stored value, and a value past the end is printed as a number.
  // Speed 115200 with 8 data bits, parity 1 and stop bits 1 gives Uart(115200,8,N,1).
  static constexpr char kParity[] = {'D', 'N', 'E', 'O', 'M', 'S'};
  static constexpr const char *kStopBits[] = {"D", "1", "1.5", "2"};
  const uint8_t Parity = N.U8(17);
  const uint8_t StopBits = N.U8(18);
  return Call("Uart", {Dec(N.U64(8)), Dec(N.U8(16)), Parity < 6 ? std::string(1, kParity[Parity]) : HexText(Parity),
                       StopBits < 4 ? std::string(kStopBits[StopBits]) : HexText(StopBits)});
}

std::string IscsiNode(const NodeView &N) {
  const uint16_t Options = N.U16(6);
  std::string Authentication = "CHAP_BI";
  // The order of the tests matters: the bit for no authentication wins over the one for one-way
  // CHAP, and with neither set the text says CHAP_BI.
  if (Options & kIscsiAuthNone) {
    Authentication = "None";
  } else if (Options & kIscsiAuthChapUni) {
    Authentication = "CHAP_UNI";
  }
  const uint16_t Protocol = N.U16(4);
  // The target name comes first in the text but last in the node, where it runs from the end of
  // the fixed part to a NUL or the node's end. The unit number is read most significant byte
  // first.
  return Call("iSCSI", {N.Ascii(kIscsiFixedLength, N.Size()), HexText(N.U16(16)), HexText(N.Be(8, 8)),
                        (Options & kIscsiHeaderDigestCrc32c) ? "CRC32C" : "None",
                        (Options & kIscsiDataDigestCrc32c) ? "CRC32C" : "None", Authentication,
                        Protocol == 0 ? "TCP" : HexText(Protocol)});
}

std::string DnsNode(const NodeView &N) {
  const bool Ipv6 = N.U8(4) != 0;
  std::string Text = "Dns(";
  // An IPv4 address takes up a slot of the same size as an IPv6 one, but just its first four bytes
  // are printed, so the step is the same for both.
  for (size_t Offset = kDnsFixedLength; Offset + kIpAddressSize <= N.Size(); Offset += kIpAddressSize) {
    if (Offset != kDnsFixedLength) Text += ",";
    Text += Ipv6 ? Ipv6Address(N, Offset) : Ipv4Address(N, Offset);
  }
  return Text + ")";
}

std::optional<std::string> MessagingNode(const NodeView &N) {
  const size_t L = N.Size();
  switch (N.SubType()) {
    case MSG_ATAPI_DP: {
      if (L != kAtapiLength) break;
      const uint8_t Primary = N.U8(4), Slave = N.U8(5);
      return Call("Ata", {Primary == 0 ? "Primary" : Primary == 1 ? "Secondary" : HexText(Primary),
                          Slave == 0 ? "Master" : Slave == 1 ? "Slave" : HexText(Slave), HexText(N.U16(6))});
    }
    case MSG_SCSI_DP:
      if (L == kScsiLength) return Call("Scsi", {HexText(N.U16(4)), HexText(N.U16(6))});
      break;
    case MSG_FIBRECHANNEL_DP:
      if (L == kFibreLength) return Call("Fibre", {HexText(N.U64(8)), HexText(N.U64(16))});
      break;
    case MSG_FIBRECHANNELEX_DP:
      // These two fields are byte arrays printed in stored order, hence the big-endian reads; the
      // Fibre node above holds little-endian numbers.
      if (L == kFibreExLength) return Call("FibreEx", {HexText(N.Be(8, 8)), HexText(N.Be(16, 8))});
      break;
    case MSG_1394_DP:
      if (L == k1394Length) {
        char Buffer[20];
        // Always 16 digits, with leading zeros and no 0x prefix.
        std::snprintf(Buffer, sizeof(Buffer), "%016llX", static_cast<unsigned long long>(N.U64(8)));
        return Call("I1394", {Buffer});
      }
      break;
    case MSG_USB_DP:
      if (L == kUsbLength) return Call("USB", {HexText(N.U8(4)), HexText(N.U8(5))});
      break;
    case MSG_I2O_DP:
      if (L == kI2oLength) return Call("I2O", {HexText(N.U32(4))});
      break;
    case MSG_INFINIBAND_DP:
      if (L == kInfinibandLength) {
        return Call("Infiniband", {HexText(N.U32(4)), N.Guid(8), HexText(N.U64(24)), HexText(N.U64(32)), HexText(N.U64(40))});
      }
      break;
    case MSG_VENDOR_DP:
      return MessagingVendorNode(N);
    case MSG_MAC_ADDR_DP:
      if (L == kMacLength) {
        const uint8_t IfType = N.U8(36);
        // Interface types 0 and 1 use 6-byte addresses, so the rest of the 32-byte field is left
        // out. For other types the used length is not known and the whole field is printed.
        return Call("MAC", {HexBytes(N.Bytes(4, IfType <= 1 ? 6 : 32)), HexText(IfType)});
      }
      break;
    case MSG_IPv4_DP:
      if (L == kIpv4Length) {
        // The text gives the remote end first and the local end after the origin, while the node
        // stores the local address and port before the remote ones. That is why offsets 8 and 14
        // are used before 4 and 12.
        return Call("IPv4", {WithPort(Ipv4Address(N, 8), N.U16(14), false), IpProtocol(N.U16(16)),
                             N.U8(18) ? "Static" : "DHCP", WithPort(Ipv4Address(N, 4), N.U16(12), false),
                             Ipv4Address(N, 19), Ipv4Address(N, 23)});
      }
      break;
    case MSG_IPv6_DP:
      if (L == kIpv6Length) {
        static constexpr const char *kOrigins[] = {"Static", "StatelessAutoConfigure", "StatefulAutoConfigure"};
        const uint8_t Origin = N.U8(42);
        // Remote before local again, so offsets 20 and 38 come before 4 and 36. The prefix length
        // and the gateway follow.
        return Call("IPv6", {WithPort(Ipv6Address(N, 20), N.U16(38), true), IpProtocol(N.U16(40)),
                             Origin < 3 ? std::string(kOrigins[Origin]) : HexText(Origin),
                             WithPort(Ipv6Address(N, 4), N.U16(36), true), Dec(N.U8(43)), Ipv6Address(N, 44)});
      }
      break;
    case MSG_UART_DP:
      if (L == kUartLength) return UartNode(N);
      break;
    case MSG_USB_CLASS_DP:
      if (L == kUsbClassLength) return UsbClassNode(N);
      break;
    case MSG_USB_WWID_DP:
      // The serial number consists of 2-byte characters, so an odd number of bytes after the fixed
      // part is not decoded.
      if (L >= kUsbWwidFixedLength && (L - kUsbWwidFixedLength) % 2 == 0) {
        return Call("UsbWwid", {HexText(N.U16(6)), HexText(N.U16(8)), HexText(N.U16(4)), "\"" + N.Ucs2(kUsbWwidFixedLength) + "\""});
      }
      break;
    case MSG_DEVICE_LOGICAL_UNIT_DP:
      if (L == kUnitLength) return Call("Unit", {HexText(N.U8(4))});
      break;
    case MSG_SATA_DP:
      if (L == kSataLength) return Call("Sata", {HexText(N.U16(4)), HexText(N.U16(6)), HexText(N.U16(8))});
      break;
    case MSG_ISCSI_DP:
      if (L >= kIscsiFixedLength) return IscsiNode(N);
      break;
    case MSG_VLAN_DP:
      if (L == kVlanLength) return Call("Vlan", {Dec(N.U16(4))});
      break;
    case MSG_SASEX_DP:
      // The address and the unit number are stored most significant byte first here, unlike in the
      // vendor-defined SAS node.
      if (L == kSasExLength) return SasText("SasEx", N.Be(4, 8), N.Be(12, 8), N.U16(22), N.U16(20));
      break;
    case MSG_NVME_NAMESPACE_DP:
      if (L == kNvmeLength) {
        std::string Eui;
        // The eight bytes are printed in stored order with dashes between them, not as one number.
        for (size_t I = 0; I < 8; ++I) Eui += (I ? "-" : "") + HexBytes(N.Bytes(8 + I, 1));
        return Call("NVMe", {HexText(N.U32(4)), Eui});
      }
      break;
    case MSG_URI_DP:
      // There is no length to check, because the data may be empty; that gives Uri().
      return Call("Uri", {N.Ascii(kHeader, L)});
    case MSG_UFS_DP:
      if (L == kUfsLength) return Call("UFS", {HexText(N.U8(4)), HexText(N.U8(5))});
      break;
    case MSG_SD_DP:
      if (L == kSdLength) return Call("SD", {HexText(N.U8(4))});
      break;
    case MSG_EMMC_DP:
      if (L == kEmmcLength) return Call("eMMC", {HexText(N.U8(4))});
      break;
    case MSG_BLUETOOTH_DP:
      if (L == kBluetoothLength) return Call("Bluetooth", {HexBytes(N.Bytes(4, 6))});
      break;
    case MSG_WIFI_DP:
      if (L == kWifiLength) return Call("Wi-Fi", {N.Ascii(4, L)});
      // The name sits in a field of fixed size, so the text ends at the first NUL, or at the
      // node's end when the name fills the field.
      break;
    case MSG_BLUETOOTH_LE_DP:
      if (L == kBluetoothLeLength) return Call("BluetoothLE", {HexBytes(N.Bytes(4, 6)), HexText(N.U8(10))});
      break;
    case MSG_DNS_DP:
      // Requires whole address slots, so the loop in DnsNode leaves no bytes over. A node without
      // addresses gives Dns().
      if (L >= kDnsFixedLength && (L - kDnsFixedLength) % kIpAddressSize == 0) return DnsNode(N);
      break;
  }
  return std::nullopt;
}

std::optional<std::string> MediaNode(const NodeView &N) {
  const size_t L = N.Size();
  switch (N.SubType()) {
    case MEDIA_HARDDRIVE_DP: {
      if (L != kHardDriveLength) break;
      const std::string Partition = Dec(N.U32(4)), Start = HexText(N.U64(8)), Size = HexText(N.U64(16));
      // The type byte at offset 41 tells how to read the signature at offset 24: a 32-bit number
      // for MBR, a GUID for GPT.
      switch (N.U8(41)) {
        case kSignatureTypeMbr: {
          char Buffer[16];
          std::snprintf(Buffer, sizeof(Buffer), "0x%08X", N.U32(24));
          return Call("HD", {Partition, "MBR", Buffer, Start, Size});
        }
        case kSignatureTypeGuid:
          return Call("HD", {Partition, "GPT", N.Guid(24), Start, Size});
        default:
          return Call("HD", {Partition, HexText(N.U8(41)), "0", Start, Size});
      }
    }
    case MEDIA_CDROM_DP:
      if (L == kCdromLength) return Call("CDROM", {HexText(N.U32(4)), HexText(N.U64(8)), HexText(N.U64(16))});
      break;
    case MEDIA_VENDOR_DP:
      if (L >= kVendorLength) return VendorNode("VenMedia", N);
      break;
    case MEDIA_FILEPATH_DP:
      // A file path is printed bare, without a name or parentheses. DevicePathToText puts the
      // slash between it and its neighbours.
      return N.Ucs2(kHeader);
    case MEDIA_PROTOCOL_DP:
      if (L == kGuidNodeLength) return Call("Media", {N.Guid(4)});
      break;
    case MEDIA_PIWG_FW_FILE_DP:
      if (L == kGuidNodeLength) return Call("FvFile", {N.Guid(4)});
      break;
    case MEDIA_PIWG_FW_VOL_DP:
      if (L == kGuidNodeLength) return Call("Fv", {N.Guid(4)});
      break;
    case MEDIA_RELATIVE_OFFSET_RANGE_DP:
      if (L == kOffsetLength) return Call("Offset", {HexText(N.U64(8)), HexText(N.U64(16))});
      break;
    case MEDIA_RAM_DISK_DP: {
      if (L != kRamDiskLength) break;
      const std::string Start = HexText(N.U64(4)), End = HexText(N.U64(12)), Instance = HexText(N.U16(36));
      // The four known disk types have their own names and need no type parameter. Any other type
      // is printed as RamDisk with its GUID at the end.
      if (N.GuidIs(20, kVirtualDiskGuid)) return Call("VirtualDisk", {Start, End, Instance});
      if (N.GuidIs(20, kVirtualCdGuid)) return Call("VirtualCD", {Start, End, Instance});
      if (N.GuidIs(20, kPersistentVirtualDiskGuid)) return Call("PersistentVirtualDisk", {Start, End, Instance});
      if (N.GuidIs(20, kPersistentVirtualCdGuid)) return Call("PersistentVirtualCD", {Start, End, Instance});
      return Call("RamDisk", {Start, End, Instance, N.Guid(20)});
    }
  }
  return std::nullopt;
}

std::optional<std::string> BbsNode(const NodeView &N) {
  // At least one byte must follow the fixed part, as even an empty description has its NUL.
  if (N.SubType() != BBS_BBS_DP || N.Size() <= kBbsFixedLength) return std::nullopt;
  const auto End = N.FindNul(kBbsFixedLength);
  // The NUL has to be the node's last byte, since bytes after it would not appear in the text.
  if (!End || *End + 1 != N.Size()) return std::nullopt;
  static constexpr const char *kTypes[] = {"Floppy", "HD", "CDROM", "PCMCIA", "USB", "Network"};
  const uint16_t Type = N.U16(4);
  // Device types count from 1, so type 3 takes entry 2, CDROM. Type 0 and types above 6 are
  // printed as numbers.
  return Call("BBS", {Type >= 1 && Type <= 6 ? std::string(kTypes[Type - 1]) : HexText(Type),
                      "\"" + N.Ascii(kBbsFixedLength, *End) + "\"", HexText(N.U16(6))});
}

}  // namespace

// Lengths are judged by the span's size, not by the Length field in the header, so the caller must
// pass exactly one node. DevicePathToText cuts the span to that field.
std::string DeviceNodeToText(std::span<const uint8_t> Node) {
  if (Node.size() < kHeader) return "<malformed at 0>";
  const NodeView N(Node);
  std::optional<std::string> Text;
  switch (N.Type()) {
    case HARDWARE_DEVICE_PATH: Text = HardwareNode(N); break;
    case ACPI_DEVICE_PATH: Text = AcpiNode(N); break;
    case MESSAGING_DEVICE_PATH: Text = MessagingNode(N); break;
    case MEDIA_DEVICE_PATH: Text = MediaNode(N); break;
    case BBS_DEVICE_PATH: Text = BbsNode(N); break;
  }
  // The test is whether a decoder gave a result, not whether the text is empty: a file path node
  // with no characters is decoded and stays an empty string.
  return Text ? *Text : GenericNode(N);
}

std::string DevicePathToText(std::span<const uint8_t> Bytes) {
  std::string Text;
  bool NeedSlash = false;
  size_t Offset = 0;
  for (;;) {
    // Offset cannot pass the end, because the Length check below limits each step, so the
    // subtraction does not wrap. A path that stops without an end node is reported here: a lone
    // 6-byte PCI node is followed by /<malformed at 6>.
    if (Bytes.size() - Offset < kHeader) {
      Text += (NeedSlash ? "/" : "") + std::string("<malformed at ") + std::to_string(Offset) + ">";
      return Text;
    }
    const uint8_t Type = Bytes[Offset];
    const uint8_t SubType = Bytes[Offset + 1];
    // The length is stored low byte first and includes the header, so 0C 00 means 12 bytes in all.
    const size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    // Tested before the length check, so the final node's own Length does not matter. Bytes after
    // it are ignored.
    if (Type == END_DEVICE_PATH_TYPE && SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return Text;
    // A length below the header size could keep the loop from advancing, for ever with 0, and one
    // beyond the remaining bytes would read past the buffer. The text decoded so far is kept.
    if (Length < kHeader || Length > Bytes.size() - Offset) {
      Text += (NeedSlash ? "/" : "") + std::string("<malformed at ") + std::to_string(Offset) + ">";
      return Text;
    }
    if (Type == END_DEVICE_PATH_TYPE && SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE) {
      // The comma separates the instances, and clearing the flag stops a slash from following it:
      // nodes A and B, an instance end and C give A/B,C.
      Text += ",";
      NeedSlash = false;
    } else {
      if (NeedSlash) Text += "/";
      Text += DeviceNodeToText(Bytes.subspan(Offset, Length));
      NeedSlash = true;
    }
    Offset += Length;
  }
}

}  // namespace sim
