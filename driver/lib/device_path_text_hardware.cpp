// Converters of the generic node forms (type, sub-type and hexadecimal data) and of the
// hardware nodes, and the vendor-node builder that hardware, messaging and media share.
#include "lib/device_path_params.h"
#include "lib/device_path_text_nodes.h"

using namespace DevicePathLayout;

namespace {

// A node of Type and SubType whose data is the hexadecimal digit pairs of Data; the node
// is as long as the text asks for, up to the 16-bit Length's limit.
EFI_DEVICE_PATH_PROTOCOL *HexDataNode(UINT64 Type, UINT64 SubType, const CHAR16 *Data) {
  const UINTN DataSize = HexParamByteCount(Data);
  EFI_DEVICE_PATH_PROTOCOL *Node =
      NewSizedDeviceNode(static_cast<UINT8>(Type), static_cast<UINT8>(SubType), kHeader + DataSize);
  if (Node == nullptr) return nullptr;
  if (UINT8 *Field = NodeField(Node, kHeader, DataSize)) HexParamToBytes(Data, Field, DataSize);
  return Node;
}

// SubType,Data for a generic node whose type the name fixes.
EFI_DEVICE_PATH_PROTOCOL *TypedHexDataNode(UINT8 Type, CHAR16 *Params) {
  const UINT64 SubType = ParamToNumber(NextParam(&Params));
  return HexDataNode(Type, SubType, NextParam(&Params));
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *TextToVendorNode(UINT8 Type, UINT8 SubType, CHAR16 *Params) {
  UINT8 Guid[16];
  ParamToGuid(NextParam(&Params), Guid);
  const CHAR16 *Data = NextParam(&Params);
  const UINTN DataSize = HexParamByteCount(Data);
  EFI_DEVICE_PATH_PROTOCOL *Node = NewSizedDeviceNode(Type, SubType, kVendorLength + DataSize);
  if (Node == nullptr) return nullptr;
  NodePutBytes(Node, kVendorGuidOffset, Guid, sizeof(Guid));
  if (UINT8 *Field = NodeField(Node, kVendorLength, DataSize)) HexParamToBytes(Data, Field, DataSize);
  return Node;
}

// Path(Type,SubType,Data)
EFI_DEVICE_PATH_PROTOCOL *TextToGenericPathNode(CHAR16 *Params) {
  const UINT64 Type = ParamToNumber(NextParam(&Params));
  const UINT64 SubType = ParamToNumber(NextParam(&Params));
  return HexDataNode(Type, SubType, NextParam(&Params));
}

// HardwarePath(SubType,Data), AcpiPath, Msg, MediaPath, BbsPath alike.
EFI_DEVICE_PATH_PROTOCOL *TextToHardwarePathNode(CHAR16 *Params) { return TypedHexDataNode(HARDWARE_DEVICE_PATH, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToAcpiPathNode(CHAR16 *Params) { return TypedHexDataNode(ACPI_DEVICE_PATH, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToMsgPathNode(CHAR16 *Params) { return TypedHexDataNode(MESSAGING_DEVICE_PATH, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToMediaPathNode(CHAR16 *Params) { return TypedHexDataNode(MEDIA_DEVICE_PATH, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToBbsPathNode(CHAR16 *Params) { return TypedHexDataNode(BBS_DEVICE_PATH, Params); }

// Pci(Device,Function)
EFI_DEVICE_PATH_PROTOCOL *TextToPciNode(CHAR16 *Params) {
  const UINT64 Device = ParamToNumber(NextParam(&Params));
  const UINT64 Function = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, kPciLength);
  if (Node == nullptr) return nullptr;
  NodePut8(Node, 4, Function);
  NodePut8(Node, 5, Device);
  return Node;
}

// PcCard(Function)
EFI_DEVICE_PATH_PROTOCOL *TextToPcCardNode(CHAR16 *Params) {
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(HARDWARE_DEVICE_PATH, HW_PCCARD_DP, kPcCardLength);
  if (Node == nullptr) return nullptr;
  NodePut8(Node, 4, ParamToNumber(NextParam(&Params)));
  return Node;
}

// MemoryMapped(MemoryType,StartingAddress,EndingAddress)
EFI_DEVICE_PATH_PROTOCOL *TextToMemoryMappedNode(CHAR16 *Params) {
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, kMemMapLength);
  if (Node == nullptr) return nullptr;
  NodePut32(Node, 4, ParamToNumber(NextParam(&Params)));
  NodePut64(Node, 8, ParamToNumber(NextParam(&Params)));
  NodePut64(Node, 16, ParamToNumber(NextParam(&Params)));
  return Node;
}

// VenHw(Guid,Data)
EFI_DEVICE_PATH_PROTOCOL *TextToVenHwNode(CHAR16 *Params) {
  return TextToVendorNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Params);
}

// Ctrl(Controller)
EFI_DEVICE_PATH_PROTOCOL *TextToCtrlNode(CHAR16 *Params) {
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, kControllerLength);
  if (Node == nullptr) return nullptr;
  NodePut32(Node, 4, ParamToNumber(NextParam(&Params)));
  return Node;
}

// BMC(InterfaceType,BaseAddress)
EFI_DEVICE_PATH_PROTOCOL *TextToBmcNode(CHAR16 *Params) {
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(HARDWARE_DEVICE_PATH, HW_BMC_DP, kBmcLength);
  if (Node == nullptr) return nullptr;
  NodePut8(Node, 4, ParamToNumber(NextParam(&Params)));
  NodePut64(Node, 5, ParamToNumber(NextParam(&Params)));
  return Node;
}
