// Converters of the storage and bus messaging nodes, and of the messaging vendor nodes whose
// GUID gives them a name of their own (terminal types, UART flow control, SAS, debug port).
#include "lib/device_path_params.h"
#include "lib/device_path_text_nodes.h"

using namespace DevicePathLayout;

namespace {

// Supplies the messaging type for the nodes built in this file. It passes on a null result, so
// callers check for null before they write any field.
EFI_DEVICE_PATH_PROTOCOL *FixedNode(UINT8 SubType, UINT16 Length) {
  return NewDeviceNode(MESSAGING_DEVICE_PATH, SubType, Length);
}

// A vendor node of a GUID with no vendor data.
EFI_DEVICE_PATH_PROTOCOL *NamedVendorNode(const GuidBytes &Guid, UINT16 Length) {
  // Length may go beyond kVendorLength, as it does for UART flow control (24) and SAS (44). Only
  // the GUID at 4 is written here; the caller fills in the data from byte 20 on.
  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(MSG_VENDOR_DP, Length);
  if (Node == nullptr) return nullptr;
  NodePutGuid(Node, kVendorGuidOffset, Guid);
  return Node;
}

// Keyword: its value; otherwise a number.
UINT64 KeywordOrNumber(const CHAR16 *Param, const CHAR16 *Keyword0, const CHAR16 *Keyword1) {
  // The position of the keyword is its value: the first gives 0 and the second 1, so callers must
  // pass them in that order. A number is returned as it is, without a limit to 0 or 1.
  if (ParamEquals(Param, Keyword0)) return 0;
  if (ParamEquals(Param, Keyword1)) return 1;
  return ParamToNumber(Param);
}

// The SAS/SATA device topology word from the SASSATA, Location, Connect and DriveBay
// parameters: "NoTopology", or "SAS"/"SATA" with "Internal"/"External", "Direct"/"Expanded"
// and an optional drive bay counted from 1; otherwise SASSATA is the word as a number.
UINT16 SasTopology(const CHAR16 *SasSata, const CHAR16 *Location, const CHAR16 *Connect, const CHAR16 *DriveBay) {
  // With "NoTopology" the location, connection and bay parameters have no effect. The same holds
  // for a plain number, which is cut to 16 bits and returned as the whole word.
  if (ParamEquals(SasSata, u"NoTopology")) return kSasTopologyNone;
  const bool Sata = ParamEquals(SasSata, u"SATA");
  if (!Sata && !ParamEquals(SasSata, u"SAS")) return static_cast<UINT16>(ParamToNumber(SasSata));
  UINT16 Info = kSasTopologyByte0;
  // An empty bay parameter means that no bay was given, so the word stays in its one-byte form.
  // DriveBay must point to a string, empty or not, since its first character is read without a
  // null check.
  if (DriveBay[0] != 0) {
    const UINT64 Bay = ParamToNumber(DriveBay);
    // This replaces the 1 set above rather than adding to it, because the low four bits hold a
    // single value and 1 | 2 would make 3. The bay is stored less one in the high byte: bay 3
    // gives 0x0202, and with SATA, External and Direct the word becomes 0x0232.
    Info = static_cast<UINT16>(kSasTopologyWithBay | (((Bay - 1) & 0xFF) << 8));
  }
  if (Sata) Info |= kSasTopologySata;
  // Only the lowest bit of a numeric location or connection counts, so 2 reads like "Internal" and
  // 3 like "External".
  if (KeywordOrNumber(Location, u"Internal", u"External") & 1) Info |= kSasTopologyExternal;
  if (KeywordOrNumber(Connect, u"Direct", u"Expanded") & 1) Info |= kSasTopologyExpanded;
  return Info;
}

// Parameters in the form both SAS converters need. The address, LUN and port stay 64 bits wide,
// and each converter picks their offsets and byte order; Topology is already the finished 16-bit
// word.
struct SasParams {
  UINT64 Address;
  UINT64 Lun;
  UINT64 RelativeTargetPort;
  UINT16 Topology;
};

// The seven parameters SAS and SasEx share; *Params is left after them.
SasParams ReadSasParams(CHAR16 **Params) {
  SasParams Sas{};
  Sas.Address = ParamToNumber(NextParam(Params));
  Sas.Lun = ParamToNumber(NextParam(Params));
  Sas.RelativeTargetPort = ParamToNumber(NextParam(Params));
  // All four topology parameters are consumed even when SasSata alone decides the word. Otherwise
  // the SAS converter would take one of them for the Reserved parameter that follows.
  const CHAR16 *SasSata = NextParam(Params);
  const CHAR16 *Location = NextParam(Params);
  const CHAR16 *Connect = NextParam(Params);
  const CHAR16 *DriveBay = NextParam(Params);
  Sas.Topology = SasTopology(SasSata, Location, Connect, DriveBay);
  return Sas;
}

// Two one-byte fields at 4 and 5.
EFI_DEVICE_PATH_PROTOCOL *TwoByteNode(UINT8 SubType, UINT16 Length, CHAR16 *Params) {
  // Length must cover bytes 4 and 5, so it is at least 6. Both values are read before the node is
  // built, in text order.
  const UINT64 First = ParamToNumber(NextParam(&Params));
  const UINT64 Second = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(SubType, Length);
  if (Node == nullptr) return nullptr;
  NodePut8(Node, 4, First);
  NodePut8(Node, 5, Second);
  return Node;
}

// Params is this function's own copy of the pointer, so moving it on does not affect the caller.
// The parameter is read only once the node exists.
EFI_DEVICE_PATH_PROTOCOL *OneByteNode(UINT8 SubType, UINT16 Length, CHAR16 *Params) {
  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(SubType, Length);
  if (Node == nullptr) return nullptr;
  NodePut8(Node, 4, ParamToNumber(NextParam(&Params)));
  return Node;
}

}  // namespace

// Ata(Controller,Drive,Lun): "Primary"/"Secondary", "Master"/"Slave", or numbers.
EFI_DEVICE_PATH_PROTOCOL *TextToAtaNode(CHAR16 *Params) {
  // Ata(Secondary,Master,0) stores 1 at byte 4, 0 at byte 5 and 0 in the 16-bit LUN at 6.
  // Controller and drive also accept plain numbers.
  const UINT64 Controller = KeywordOrNumber(NextParam(&Params), u"Primary", u"Secondary");
  const UINT64 Drive = KeywordOrNumber(NextParam(&Params), u"Master", u"Slave");
  const UINT64 Lun = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(MSG_ATAPI_DP, kAtapiLength);
  if (Node == nullptr) return nullptr;
  NodePut8(Node, 4, Controller);
  NodePut8(Node, 5, Drive);
  NodePut16(Node, 6, Lun);
  return Node;
}

// Scsi(Pun,Lun)
EFI_DEVICE_PATH_PROTOCOL *TextToScsiNode(CHAR16 *Params) {
  // Target and LUN are parsed as 64-bit numbers, but each has only a 16-bit field in the node.
  const UINT64 Pun = ParamToNumber(NextParam(&Params));
  const UINT64 Lun = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(MSG_SCSI_DP, kScsiLength);
  if (Node == nullptr) return nullptr;
  NodePut16(Node, 4, Pun);
  NodePut16(Node, 6, Lun);
  return Node;
}

// Fibre(WWN,Lun)
EFI_DEVICE_PATH_PROTOCOL *TextToFibreNode(CHAR16 *Params) {
  const UINT64 Wwn = ParamToNumber(NextParam(&Params));
  const UINT64 Lun = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(MSG_FIBRECHANNEL_DP, kFibreLength);
  if (Node == nullptr) return nullptr;
  // The name starts at 8 because bytes 4 to 7 are reserved; they are not written here.
  NodePut64(Node, 8, Wwn);
  NodePut64(Node, 16, Lun);
  return Node;
}

// FibreEx(WWN,Lun): both held most significant byte first.
EFI_DEVICE_PATH_PROTOCOL *TextToFibreExNode(CHAR16 *Params) {
  const UINT64 Wwn = ParamToNumber(NextParam(&Params));
  const UINT64 Lun = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(MSG_FIBRECHANNELEX_DP, kFibreExLength);
  if (Node == nullptr) return nullptr;
  // The offsets are the same as in the Fibre node, but the bytes must run from most to least
  // significant, so the values go through WriteBigEndian64 instead of NodePut64. A null from
  // NodeField leaves that field unwritten.
  if (UINT8 *Field = NodeField(Node, 8, 8)) WriteBigEndian64(Field, Wwn);
  if (UINT8 *Field = NodeField(Node, 16, 8)) WriteBigEndian64(Field, Lun);
  return Node;
}

// I1394(Guid): the 64-bit 1394 GUID in hexadecimal.
EFI_DEVICE_PATH_PROTOCOL *TextToI1394Node(CHAR16 *Params) {
  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(MSG_1394_DP, k1394Length);
  if (Node == nullptr) return nullptr;
  // The text is read as hexadecimal without needing a prefix, unlike the parameters that go
  // through ParamToNumber. Bytes 4 to 7 are reserved, which puts the GUID at 8.
  NodePut64(Node, 8, ParamToHexNumber(NextParam(&Params)));
  return Node;
}

// I2O(Tid)
EFI_DEVICE_PATH_PROTOCOL *TextToI2oNode(CHAR16 *Params) {
  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(MSG_I2O_DP, kI2oLength);
  if (Node == nullptr) return nullptr;
  // The one 32-bit field ends at byte 8, the length of the node.
  NodePut32(Node, 4, ParamToNumber(NextParam(&Params)));
  return Node;
}

// Infiniband(Flags,Guid,ServiceId,TargetId,DeviceId)
EFI_DEVICE_PATH_PROTOCOL *TextToInfinibandNode(CHAR16 *Params) {
  const UINT64 Flags = ParamToNumber(NextParam(&Params));
  // The 16-byte port GID is written in the text as a GUID, so ParamToGuid parses it into a local
  // buffer. It has to be read here, between the flags and the service id, to keep the parameters
  // in step.
  UINT8 Gid[16];
  ParamToGuid(NextParam(&Params), Gid);
  const UINT64 ServiceId = ParamToNumber(NextParam(&Params));
  const UINT64 TargetId = ParamToNumber(NextParam(&Params));
  const UINT64 DeviceId = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(MSG_INFINIBAND_DP, kInfinibandLength);
  if (Node == nullptr) return nullptr;
  NodePut32(Node, 4, Flags);
  NodePutBytes(Node, 8, Gid, sizeof(Gid));
  NodePut64(Node, 24, ServiceId);
  NodePut64(Node, 32, TargetId);
  NodePut64(Node, 40, DeviceId);
  return Node;
}

// VenMsg(Guid,Data)
EFI_DEVICE_PATH_PROTOCOL *TextToVenMsgNode(CHAR16 *Params) {
  return TextToVendorNode(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Params);
}

// Terminal types: vendor nodes without data.
EFI_DEVICE_PATH_PROTOCOL *TextToVenPcAnsiNode(CHAR16 *) { return NamedVendorNode(kPcAnsiGuid, kVendorLength); }
// These converters leave their parameter unnamed because the GUID alone carries the meaning; any
// text between the parentheses is ignored. They keep the parameter so that their signature matches
// the other converters.
EFI_DEVICE_PATH_PROTOCOL *TextToVenVt100Node(CHAR16 *) { return NamedVendorNode(kVt100Guid, kVendorLength); }
EFI_DEVICE_PATH_PROTOCOL *TextToVenVt100PlusNode(CHAR16 *) { return NamedVendorNode(kVt100PlusGuid, kVendorLength); }
EFI_DEVICE_PATH_PROTOCOL *TextToVenUtf8Node(CHAR16 *) { return NamedVendorNode(kVtUtf8Guid, kVendorLength); }
EFI_DEVICE_PATH_PROTOCOL *TextToDebugPortNode(CHAR16 *) { return NamedVendorNode(kDebugPortGuid, kVendorLength); }

// UartFlowCtrl(Map): "Hardware", "XonXoff", or a number ("None" reads as 0).
EFI_DEVICE_PATH_PROTOCOL *TextToUartFlowCtrlNode(CHAR16 *Params) {
  const CHAR16 *Map = NextParam(&Params);
  // The number is the fallback, and a matching keyword then overrides it: "Hardware" gives 1 and
  // "XonXoff" gives 2.
  UINT64 Value = ParamToNumber(Map);
  if (ParamEquals(Map, u"Hardware")) Value = kUartFlowHardware;
  if (ParamEquals(Map, u"XonXoff")) Value = kUartFlowXonXoff;
  EFI_DEVICE_PATH_PROTOCOL *Node = NamedVendorNode(kUartFlowControlGuid, kUartFlowControlLength);
  if (Node == nullptr) return nullptr;
  // kVendorLength is used as an offset here: the flow control map is the first vendor data after
  // the GUID, at bytes 20 to 23 of the 24-byte node.
  NodePut32(Node, kVendorLength, Value);
  return Node;
}

// SAS(Address,Lun,RTP,SASSATA,Location,Connect,DriveBay,Reserved): a vendor node; Reserved is
// its 32-bit field at byte 20.
EFI_DEVICE_PATH_PROTOCOL *TextToSasNode(CHAR16 *Params) {
  const SasParams Sas = ReadSasParams(&Params);
  // This must come after ReadSasParams, which leaves Params at the eighth parameter. Reserved is
  // last in the text but first in the vendor data, at 20.
  const UINT64 Reserved = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = NamedVendorNode(kSasGuid, kSasLength);
  if (Node == nullptr) return nullptr;
  NodePut32(Node, 20, Reserved);
  NodePut64(Node, 24, Sas.Address);
  NodePut64(Node, 32, Sas.Lun);
  // Topology comes before the relative target port in the node, although the port is read earlier
  // in the text. SasEx keeps the same order at 20 and 22.
  NodePut16(Node, 40, Sas.Topology);
  NodePut16(Node, 42, Sas.RelativeTargetPort);
  return Node;
}

// SasEx(Address,Lun,RTP,SASSATA,Location,Connect,DriveBay): address and LUN most
// significant byte first.
EFI_DEVICE_PATH_PROTOCOL *TextToSasExNode(CHAR16 *Params) {
  const SasParams Sas = ReadSasParams(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(MSG_SASEX_DP, kSasExLength);
  if (Node == nullptr) return nullptr;
  // Takes the same parameters as SAS but is a node type of its own, without a vendor GUID, so the
  // address starts right after the header. An address of 0x1122334455667788 puts 0x11 at byte 4
  // and 0x88 at byte 11.
  if (UINT8 *Field = NodeField(Node, 4, 8)) WriteBigEndian64(Field, Sas.Address);
  if (UINT8 *Field = NodeField(Node, 12, 8)) WriteBigEndian64(Field, Sas.Lun);
  NodePut16(Node, 20, Sas.Topology);
  NodePut16(Node, 22, Sas.RelativeTargetPort);
  return Node;
}

// NVMe(NamespaceId,EUI-64): the EUI as eight hexadecimal bytes joined by '-'.
EFI_DEVICE_PATH_PROTOCOL *TextToNvmeNode(CHAR16 *Params) {
  const UINT64 NamespaceId = ParamToNumber(NextParam(&Params));
  const CHAR16 *Eui = NextParam(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(MSG_NVME_NAMESPACE_DP, kNvmeLength);
  if (Node == nullptr) return nullptr;
  NodePut32(Node, 4, NamespaceId);
  // The EUI is handled as a string of bytes rather than one number, so it does not go through
  // NodePut64. It fills bytes 8 to 15, the end of the node.
  if (UINT8 *Field = NodeField(Node, 8, 8)) SeparatedHexToBytes(Eui, u'-', Field, 8);
  return Node;
}

// UFS(Pun,Lun), SD(Slot), eMMC(Slot), Unit(Lun)
EFI_DEVICE_PATH_PROTOCOL *TextToUfsNode(CHAR16 *Params) { return TwoByteNode(MSG_UFS_DP, kUfsLength, Params); }
// SD, eMMC and Unit nodes share one layout, a single byte at 4 and a length of 5, and differ only
// in sub-type.
EFI_DEVICE_PATH_PROTOCOL *TextToSdNode(CHAR16 *Params) { return OneByteNode(MSG_SD_DP, kSdLength, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToEmmcNode(CHAR16 *Params) { return OneByteNode(MSG_EMMC_DP, kEmmcLength, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUnitNode(CHAR16 *Params) {
  return OneByteNode(MSG_DEVICE_LOGICAL_UNIT_DP, kUnitLength, Params);
}

// Uart(Baud,DataBits,Parity,StopBits)
EFI_DEVICE_PATH_PROTOCOL *TextToUartNode(CHAR16 *Params) {
  // The four parameters are kept as text because each has its own keywords to try before it is
  // read as a number.
  const CHAR16 *BaudText = NextParam(&Params);
  const CHAR16 *DataBitsText = NextParam(&Params);
  const CHAR16 *ParityText = NextParam(&Params);
  const CHAR16 *StopBitsText = NextParam(&Params);

  // "DEFAULT" is replaced by real values, 115200 baud and 8 data bits. Uart(DEFAULT,DEFAULT,N,1)
  // therefore stores 115200 at 8, 8 at 16, 1 at 17 and 1 at 18.
  const UINT64 Baud = ParamEquals(BaudText, u"DEFAULT") ? 115200 : ParamToNumber(BaudText);
  const UINT64 DataBits = ParamEquals(DataBitsText, u"DEFAULT") ? 8 : ParamToNumber(DataBitsText);
  UINT64 Parity = 0;
  // Only the first character is compared, and only in upper case, so "E" and "Even" both give 2.
  // An empty parameter or one that starts with a digit takes the default branch.
  switch (ParityText[0]) {
    case u'D': Parity = 0; break;
    case u'N': Parity = 1; break;
    case u'E': Parity = 2; break;
    case u'O': Parity = 3; break;
    case u'M': Parity = 4; break;
    case u'S': Parity = 5; break;
    default: Parity = ParamToNumber(ParityText); break;
  }
  // The stored value is a code, not the number of stop bits: "1" is 1, "1.5" is 2 and "2" is 3.
  // The text "2" therefore never stores the code 2; "1.5" does. Other text is read as the code
  // itself.
  UINT64 StopBits = 0;
  if (ParamEquals(StopBitsText, u"D")) {
    StopBits = 0;
  } else if (ParamEquals(StopBitsText, u"1")) {
    StopBits = 1;
  } else if (ParamEquals(StopBitsText, u"1.5")) {
    StopBits = 2;
  } else if (ParamEquals(StopBitsText, u"2")) {
    StopBits = 3;
  } else {
    StopBits = ParamToNumber(StopBitsText);
  }

  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(MSG_UART_DP, kUartLength);
  if (Node == nullptr) return nullptr;
  // The baud rate starts at 8, after the reserved field at 4 to 7, which is not written here. The
  // three one-byte settings follow it and end the node at 19.
  NodePut64(Node, 8, Baud);
  NodePut8(Node, 16, DataBits);
  NodePut8(Node, 17, Parity);
  NodePut8(Node, 18, StopBits);
  return Node;
}

// Sata(HbaPort,PortMultiplierPort,Lun)
EFI_DEVICE_PATH_PROTOCOL *TextToSataNode(CHAR16 *Params) {
  // The three values have 16-bit fields in text order at 4, 6 and 8, which fill the 10-byte node.
  const UINT64 Hba = ParamToNumber(NextParam(&Params));
  const UINT64 Multiplier = ParamToNumber(NextParam(&Params));
  const UINT64 Lun = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = FixedNode(MSG_SATA_DP, kSataLength);
  if (Node == nullptr) return nullptr;
  NodePut16(Node, 4, Hba);
  NodePut16(Node, 6, Multiplier);
  NodePut16(Node, 8, Lun);
  return Node;
}
