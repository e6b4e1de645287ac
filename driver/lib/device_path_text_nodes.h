// The node builders of the full converter (device_path_text_table.h names them) and the
// helpers they share to build nodes.
// Every field is written through NodePut*, which writes nothing that would not lie wholly
// inside the node, so a converter cannot write past the node it built whatever its text.
#pragma once

#include "lib/device_path_text.h"
#include "lib/device_path_text_layout.h"

// A zero-filled node of Length bytes (computed in UINTN, so that a size derived from a long
// text is checked before it is narrowed); NULL when Length is outside 4..65535 or the
// allocation fails.
EFI_DEVICE_PATH_PROTOCOL *NewSizedDeviceNode(UINT8 Type, UINT8 SubType, UINTN Length);

// Count bytes at Offset inside Node, or NULL when they would not lie wholly inside it.
inline UINT8 *NodeField(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINTN Count) {
  // The limit is the length in the node's own header, so Node must not be NULL and its header must
  // already be filled in. Code that fills a field through the returned pointer may write exactly
  // the Count bytes it asked for.
  const UINTN Length = DevicePathNodeLength(Node);
  // Offset is tested first so that Length - Offset cannot wrap, and Count is compared with the
  // remainder because Offset + Count could overflow. With Length 27, Offset 26 and Count 2, the
  // remainder is 1 and the result is NULL. Offset 27 with Count 0 passes and gives a pointer just
  // past the node, which must not be dereferenced.
  if (Offset > Length || Count > Length - Offset) return nullptr;
  return reinterpret_cast<UINT8 *>(Node) + Offset;
}
// Values arrive as UINT64, straight from number parsing, and are cut to the field here: 0x1FF
// stores 0xFF. A caller that needs a range check must make it before the call.
inline VOID NodePut8(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINT64 Value) {
  if (UINT8 *Field = NodeField(Node, Offset, 1)) *Field = static_cast<UINT8>(Value);
}
// Keeps the low 16 bits, so 0x12345 stores 0x2345. The unaligned write is needed because node
// fields follow each other without padding and a node may start at any address.
inline VOID NodePut16(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINT64 Value) {
  if (UINT8 *Field = NodeField(Node, Offset, 2)) WriteUnaligned16(Field, static_cast<UINT16>(Value));
}
// When fewer than four bytes are left, nothing is stored, not even the part that would fit.
inline VOID NodePut32(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINT64 Value) {
  if (UINT8 *Field = NodeField(Node, Offset, 4)) WriteUnaligned32(Field, static_cast<UINT32>(Value));
}
// One check covers all eight bytes, so the two writes below happen together or not at all.
inline VOID NodePut64(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINT64 Value) {
  if (UINT8 *Field = NodeField(Node, Offset, 8)) {
    // The low half goes first: 0x1122334455667788 stores 0x55667788 at Offset and 0x11223344 at
    // Offset + 4.
    WriteUnaligned32(Field, static_cast<UINT32>(Value));
    WriteUnaligned32(Field + 4, static_cast<UINT32>(Value >> 32));
  }
}
// Copies all Count bytes or none. Bytes must hold at least Count bytes, since only the node's side
// is checked here.
inline VOID NodePutBytes(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, const UINT8 *Bytes, UINTN Count) {
  if (UINT8 *Field = NodeField(Node, Offset, Count)) {
    for (UINTN I = 0; I < Count; ++I) Field[I] = Bytes[I];
  }
}
// The GUID is copied in the byte order GuidBytes holds it in; nothing is swapped here.
inline VOID NodePutGuid(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, const DevicePathLayout::GuidBytes &Guid) {
  NodePutBytes(Node, Offset, Guid.Bytes, sizeof(Guid.Bytes));
}

// ---- Generic and hardware nodes (device_path_text_hardware.cpp) ------------------------------
EFI_DEVICE_PATH_PROTOCOL *TextToGenericPathNode(CHAR16 *Params);
// The builders that take only Params share one signature so that the full converter can keep them
// in a single array of function pointers and call them by index. A builder with further arguments,
// such as TextToVendorNode, does not fit that array and needs a wrapper.
EFI_DEVICE_PATH_PROTOCOL *TextToHardwarePathNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToAcpiPathNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToMsgPathNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToMediaPathNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToBbsPathNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToPciNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToPcCardNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToMemoryMappedNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToVenHwNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToCtrlNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToBmcNode(CHAR16 *Params);
// A vendor node (any type) holding the GUID and the hexadecimal data of "GUID,data".
EFI_DEVICE_PATH_PROTOCOL *TextToVendorNode(UINT8 Type, UINT8 SubType, CHAR16 *Params);

// ---- ACPI nodes (device_path_text_acpi.cpp) ----------------------------------------------------
EFI_DEVICE_PATH_PROTOCOL *TextToAcpiNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToPciRootNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToPcieRootNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToFloppyNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToKeyboardNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToSerialNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToParallelPortNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToAcpiExNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToAcpiExpNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToAcpiAdrNode(CHAR16 *Params);

// ---- Storage and bus messaging nodes (device_path_text_messaging.cpp) ------------------------
EFI_DEVICE_PATH_PROTOCOL *TextToAtaNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToScsiNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToFibreNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToFibreExNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToI1394Node(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToI2oNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToInfinibandNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToVenMsgNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToVenPcAnsiNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToVenVt100Node(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToVenVt100PlusNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToVenUtf8Node(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUartFlowCtrlNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToSasNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToSasExNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToNvmeNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUfsNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToSdNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToEmmcNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToDebugPortNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUartNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUnitNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToSataNode(CHAR16 *Params);

// ---- USB nodes (device_path_text_usb.cpp) -----------------------------------------------------
EFI_DEVICE_PATH_PROTOCOL *TextToUsbNode(CHAR16 *Params);
// The one USB class builder that reads the class itself from the text; the named ones below supply
// it, or the class and sub-class, as constants.
EFI_DEVICE_PATH_PROTOCOL *TextToUsbClassNode(CHAR16 *Params);
// From here to TextToUsbWirelessNode the name fixes the class, and the text holds VID, PID,
// sub-class and protocol.
EFI_DEVICE_PATH_PROTOCOL *TextToUsbAudioNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUsbCdcControlNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUsbHidNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUsbImageNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUsbPrinterNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUsbMassStorageNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUsbHubNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUsbCdcDataNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUsbSmartCardNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUsbVideoNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUsbDiagnosticNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUsbWirelessNode(CHAR16 *Params);
// This builder and the next two fix the sub-class as well, so their text is one parameter shorter:
// VID, PID and protocol.
EFI_DEVICE_PATH_PROTOCOL *TextToUsbDeviceFirmwareUpdateNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUsbIrdaBridgeNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToUsbTestAndMeasurementNode(CHAR16 *Params);
// The node grows with the serial number, so an overlong text can make this return NULL as well as
// a failed allocation.
EFI_DEVICE_PATH_PROTOCOL *TextToUsbWwidNode(CHAR16 *Params);

// ---- Network messaging nodes (device_path_text_network.cpp) ----------------------------------
EFI_DEVICE_PATH_PROTOCOL *TextToMacNode(CHAR16 *Params);
// The IP builders return a node of fixed length. An address that does not parse does not make them
// fail, so a non-NULL result does not show that the text was well formed.
EFI_DEVICE_PATH_PROTOCOL *TextToIpv4Node(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToIpv6Node(CHAR16 *Params);
// Variable length: the target name is stored in full behind the fixed part, unlike the SSID and
// hardware addresses, which are cut to their fields.
EFI_DEVICE_PATH_PROTOCOL *TextToIscsiNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToVlanNode(CHAR16 *Params);
// Takes every parameter in the list, one slot for each, instead of a fixed number of them.
EFI_DEVICE_PATH_PROTOCOL *TextToDnsNode(CHAR16 *Params);
// Treats Params as one text and does not split it at commas.
EFI_DEVICE_PATH_PROTOCOL *TextToUriNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToBluetoothNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToWifiNode(CHAR16 *Params);
// Same address handling as TextToBluetoothNode, with an address type byte after the six address
// bytes.
EFI_DEVICE_PATH_PROTOCOL *TextToBluetoothLeNode(CHAR16 *Params);

// ---- Media and legacy BIOS boot nodes (device_path_text_media.cpp) --------------------
EFI_DEVICE_PATH_PROTOCOL *TextToHdNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToCdromNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToVenMediaNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToMediaProtocolNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToFvNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToFvFileNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToOffsetNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToRamDiskNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToVirtualDiskNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToVirtualCdNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToPersistentVirtualDiskNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToPersistentVirtualCdNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *TextToBbsNode(CHAR16 *Params);
