// Converters of the network messaging nodes: MAC, IP, iSCSI, VLAN, DNS, URI, Bluetooth and
// Wi-Fi. Addresses that do not parse read as zero; fixed-size fields take at most their size
// from the text.
#include "lib/device_path_params.h"
#include "lib/device_path_text_nodes.h"

using namespace DevicePathLayout;

namespace {

// IP protocol numbers as an IP header carries them; IpProtocol returns them for the two names it
// knows.
constexpr UINT64 kProtocolTcp = 6;
constexpr UINT64 kProtocolUdp = 17;
// Size of the address field at offset 4, which puts the interface type right behind it at 4 + 32 =
// 36.
constexpr UINTN kMacAddressSize = 32;
constexpr UINTN kBluetoothAddressSize = 6;
constexpr UINTN kSsidSize = 32;

// A text that is neither name is read as a number, so other protocols can be given by value;
// NodePut16 later keeps the low 16 bits.
UINT64 IpProtocol(const CHAR16 *Param) {
  if (ParamEquals(Param, u"UDP")) return kProtocolUdp;
  if (ParamEquals(Param, u"TCP")) return kProtocolTcp;
  return ParamToNumber(Param);
}

// Writes the address at Offset and, unless PortOffset is 0, the port at PortOffset. Zero can stand
// for "no port field" because offsets 0 to 3 are the node header. Address is not initialised here,
// so this relies on ParamToIpv4 filling all four bytes even for text that does not parse.
VOID PutIpv4(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, const CHAR16 *Param, UINTN PortOffset) {
  UINT8 Address[4];
  UINT16 Port = 0;
  ParamToIpv4(Param, Address, &Port);
  NodePutBytes(Node, Offset, Address, sizeof(Address));
  if (PortOffset != 0) NodePut16(Node, PortOffset, Port);
}

// The IPv6 twin of PutIpv4, with the same meaning of PortOffset 0 and the same reliance on the
// parser, here for all sixteen bytes.
VOID PutIpv6(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, const CHAR16 *Param, UINTN PortOffset) {
  UINT8 Address[16];
  UINT16 Port = 0;
  ParamToIpv6(Param, Address, &Port);
  NodePutBytes(Node, Offset, Address, sizeof(Address));
  if (PortOffset != 0) NodePut16(Node, PortOffset, Port);
}

// Whether the first parameter of the list (up to the first ',') holds a ':'.
bool FirstParamHasColon(const CHAR16 *Params) {
  for (const CHAR16 *P = Params; *P != 0 && *P != u','; ++P) {
    if (*P == u':') return true;
  }
  return false;
}

// Counts commas plus one, so empty entries count too: "a,b" gives 2 and "a," also gives 2.
UINTN CountParams(const CHAR16 *Params) {
  // Without this case an empty list would count as one parameter and TextToDnsNode would add a
  // slot for it.
  if (Params[0] == 0) return 0;
  UINTN Count = 1;
  for (const CHAR16 *P = Params; *P != 0; ++P) {
    if (*P == u',') ++Count;
  }
  return Count;
}

UINTN Smaller(UINTN A, UINTN B) { return A < B ? A : B; }

}  // namespace

// MAC(Address,IfType): up to 32 bytes of hexadecimal address.
EFI_DEVICE_PATH_PROTOCOL *TextToMacNode(CHAR16 *Params) {
  const CHAR16 *Address = NextParam(&Params);
  const UINT64 IfType = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, kMacLength);
  if (Node == nullptr) return nullptr;
  // The cap cuts a longer address instead of refusing it. Uncapped, 33 bytes would cover offsets 4
  // to 36 and reach the interface type. A shorter address writes only its own bytes.
  const UINTN Bytes = Smaller(HexParamByteCount(Address), kMacAddressSize);
  if (UINT8 *Field = NodeField(Node, 4, Bytes)) HexParamToBytes(Address, Field, Bytes);
  NodePut8(Node, 36, IfType);
  return Node;
}

// IPv4(RemoteIp[:Port],Protocol,Type,LocalIp[:Port],GatewayIp,SubnetMask)
EFI_DEVICE_PATH_PROTOCOL *TextToIpv4Node(CHAR16 *Params) {
  // The text gives the remote address first while the node stores the local one first, so the
  // parameters are all taken in text order before any field is written.
  const CHAR16 *Remote = NextParam(&Params);
  const CHAR16 *Protocol = NextParam(&Params);
  const CHAR16 *Type = NextParam(&Params);
  const CHAR16 *Local = NextParam(&Params);
  const CHAR16 *Gateway = NextParam(&Params);
  const CHAR16 *Mask = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, kIpv4Length);
  if (Node == nullptr) return nullptr;
  // Both addresses come before both ports in the node: local at 4, remote at 8, then local port at
  // 12 and remote port at 14.
  PutIpv4(Node, 4, Local, 12);
  PutIpv4(Node, 8, Remote, 14);
  NodePut16(Node, 16, IpProtocol(Protocol));
  // Any type text other than "Static", an empty one included, stores 0.
  NodePut8(Node, 18, ParamEquals(Type, u"Static") ? 1 : 0);
  // Gateway and mask have no port field; a port written after them in the text is dropped.
  PutIpv4(Node, 19, Gateway, 0);
  PutIpv4(Node, 23, Mask, 0);
  return Node;
}

// IPv6(RemoteIp,Protocol,IpAddressOrigin,LocalIp,PrefixLength,GatewayIp); an address may
// carry a port as "[address]:port".
EFI_DEVICE_PATH_PROTOCOL *TextToIpv6Node(CHAR16 *Params) {
  const CHAR16 *Remote = NextParam(&Params);
  const CHAR16 *Protocol = NextParam(&Params);
  const CHAR16 *Origin = NextParam(&Params);
  const CHAR16 *Local = NextParam(&Params);
  const UINT64 Prefix = ParamToNumber(NextParam(&Params));
  const CHAR16 *Gateway = NextParam(&Params);
  // 2 is kept for any origin text that is neither of the two names tested below.
  UINT64 OriginValue = 2;
  if (ParamEquals(Origin, u"Static")) OriginValue = 0;
  if (ParamEquals(Origin, u"StatelessAutoConfigure")) OriginValue = 1;
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, kIpv6Length);
  if (Node == nullptr) return nullptr;
  // Same order as in the IPv4 node with 16-byte addresses: local at 4, remote at 20, ports at 36
  // and 38.
  PutIpv6(Node, 4, Local, 36);
  PutIpv6(Node, 20, Remote, 38);
  NodePut16(Node, 40, IpProtocol(Protocol));
  NodePut8(Node, 42, OriginValue);
  NodePut8(Node, 43, Prefix);
  PutIpv6(Node, 44, Gateway, 0);
  return Node;
}

// iSCSI(TargetName,PortalGroup,Lun,HeaderDigest,DataDigest,Authentication,Protocol)
EFI_DEVICE_PATH_PROTOCOL *TextToIscsiNode(CHAR16 *Params) {
  const CHAR16 *Name = NextParam(&Params);
  const UINT64 PortalGroup = ParamToNumber(NextParam(&Params));
  const UINT64 Lun = ParamToNumber(NextParam(&Params));
  const CHAR16 *HeaderDigest = NextParam(&Params);
  const CHAR16 *DataDigest = NextParam(&Params);
  const CHAR16 *Authentication = NextParam(&Params);
  const CHAR16 *Protocol = NextParam(&Params);

  // The digest and authentication choices are independent bits of one word. A text not tested here
  // sets no bit, so "CHAP_BI" leaves the authentication bits clear.
  UINT16 LoginOption = 0;
  if (ParamEquals(HeaderDigest, u"CRC32C")) LoginOption |= kIscsiHeaderDigestCrc32c;
  if (ParamEquals(DataDigest, u"CRC32C")) LoginOption |= kIscsiDataDigestCrc32c;
  if (ParamEquals(Authentication, u"None")) LoginOption |= kIscsiAuthNone;
  if (ParamEquals(Authentication, u"CHAP_UNI")) LoginOption |= kIscsiAuthChapUni;
  // This node stores TCP as 0, not as the IP protocol number 6, so IpProtocol must not be used
  // here.
  const UINT64 NetworkProtocol = ParamEquals(Protocol, u"TCP") ? 0 : ParamToNumber(Protocol);

  const UINTN NameLength = ParamLength(Name);
  // The name follows the fixed part at one byte per character. A name that takes the node past
  // 65535 bytes yields NULL, not a shortened name.
  EFI_DEVICE_PATH_PROTOCOL *Node =
      NewSizedDeviceNode(MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, kIscsiFixedLength + NameLength);
  if (Node == nullptr) return nullptr;
  NodePut16(Node, 4, NetworkProtocol);
  NodePut16(Node, 6, LoginOption);
  // The LUN is stored most significant byte first, unlike the NodePut16 fields: a Lun of 1 puts
  // 0x01 at offset 15 and zeros at 8 to 14.
  if (UINT8 *Field = NodeField(Node, 8, 8)) WriteBigEndian64(Field, Lun);
  NodePut16(Node, 16, PortalGroup);
  // No NUL is stored, so the name's length is the node length less kIscsiFixedLength. For an empty
  // name NodeField returns the end of the node with a count of 0.
  if (UINT8 *Field = NodeField(Node, kIscsiFixedLength, NameLength)) ParamToAscii(Name, Field, NameLength);
  return Node;
}

// Vlan(VlanId)
EFI_DEVICE_PATH_PROTOCOL *TextToVlanNode(CHAR16 *Params) {
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MESSAGING_DEVICE_PATH, MSG_VLAN_DP, kVlanLength);
  if (Node == nullptr) return nullptr;
  NodePut16(Node, 4, ParamToNumber(NextParam(&Params)));
  return Node;
}

// Dns(Address[,Address]...): all IPv6 when the first holds a ':', else all IPv4; each in a
// 16-byte slot.
EFI_DEVICE_PATH_PROTOCOL *TextToDnsNode(CHAR16 *Params) {
  // Count and family must be taken before the loop, because NextParam moves Params along the list.
  const UINTN Count = CountParams(Params);
  const bool Ipv6 = FirstParamHasColon(Params);
  // An empty list still gives a node, with the fixed part only; two addresses add 32 bytes.
  EFI_DEVICE_PATH_PROTOCOL *Node =
      NewSizedDeviceNode(MESSAGING_DEVICE_PATH, MSG_DNS_DP, kDnsFixedLength + kIpAddressSize * Count);
  if (Node == nullptr) return nullptr;
  NodePut8(Node, 4, Ipv6 ? 1 : 0);
  for (UINTN I = 0; I < Count; ++I) {
    const CHAR16 *Address = NextParam(&Params);
    // An IPv4 address fills the first 4 bytes of its slot; the other 12 stay zero because the node
    // starts zero-filled.
    const UINTN Offset = kDnsFixedLength + kIpAddressSize * I;
    if (Ipv6) {
      PutIpv6(Node, Offset, Address, 0);
    } else {
      PutIpv4(Node, Offset, Address, 0);
    }
  }
  return Node;
}

// Uri(Uri): the URI's characters as ASCII, without a NUL.
EFI_DEVICE_PATH_PROTOCOL *TextToUriNode(CHAR16 *Params) {
  // The whole text is measured, without NextParam, so a comma stays part of the URI: "a,b" gives
  // three bytes.
  const UINTN Length = ParamLength(Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = NewSizedDeviceNode(MESSAGING_DEVICE_PATH, MSG_URI_DP, kHeader + Length);
  if (Node == nullptr) return nullptr;
  if (UINT8 *Field = NodeField(Node, kHeader, Length)) ParamToAscii(Params, Field, Length);
  return Node;
}

// Bluetooth(Address): six bytes of hexadecimal address.
EFI_DEVICE_PATH_PROTOCOL *TextToBluetoothNode(CHAR16 *Params) {
  const CHAR16 *Address = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, kBluetoothLength);
  if (Node == nullptr) return nullptr;
  const UINTN Bytes = Smaller(HexParamByteCount(Address), kBluetoothAddressSize);
  if (UINT8 *Field = NodeField(Node, 4, Bytes)) HexParamToBytes(Address, Field, Bytes);
  return Node;
}

// Wi-Fi(SSID): up to 32 characters of SSID.
EFI_DEVICE_PATH_PROTOCOL *TextToWifiNode(CHAR16 *Params) {
  const CHAR16 *Ssid = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MESSAGING_DEVICE_PATH, MSG_WIFI_DP, kWifiLength);
  if (Node == nullptr) return nullptr;
  // An SSID of 32 characters or more fills the field completely, with no NUL after it.
  const UINTN Length = Smaller(ParamLength(Ssid), kSsidSize);
  if (UINT8 *Field = NodeField(Node, 4, Length)) ParamToAscii(Ssid, Field, Length);
  return Node;
}

// BluetoothLE(Address,AddressType)
EFI_DEVICE_PATH_PROTOCOL *TextToBluetoothLeNode(CHAR16 *Params) {
  const CHAR16 *Address = NextParam(&Params);
  const UINT64 Type = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP, kBluetoothLeLength);
  if (Node == nullptr) return nullptr;
  // The cap also protects the address type: a seventh byte would land on offset 10.
  const UINTN Bytes = Smaller(HexParamByteCount(Address), kBluetoothAddressSize);
  if (UINT8 *Field = NodeField(Node, 4, Bytes)) HexParamToBytes(Address, Field, Bytes);
  NodePut8(Node, 10, Type);
  return Node;
}
