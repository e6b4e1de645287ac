// Converters of the ACPI nodes: the _HID/_UID node and its named forms, the extended node
// with its id strings, and the _ADR node.
#include "lib/device_path_params.h"
#include "lib/device_path_text_nodes.h"

using namespace DevicePathLayout;

namespace {

EFI_DEVICE_PATH_PROTOCOL *AcpiHidNode(UINT32 Hid, UINT64 Uid) {
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(ACPI_DEVICE_PATH, ACPI_DP, kAcpiLength);
  if (Node == nullptr) return nullptr;
  NodePut32(Node, 4, Hid);
  NodePut32(Node, 8, Uid);
  return Node;
}

// The extended node: three ids, then the _HID, _UID and _CID strings, each NUL-terminated.
EFI_DEVICE_PATH_PROTOCOL *AcpiExtendedNode(UINT32 Hid, UINT32 Cid, UINT64 Uid, const CHAR16 *HidStr,
                                           const CHAR16 *CidStr, const CHAR16 *UidStr) {
  const UINTN HidLength = ParamLength(HidStr);
  const UINTN UidLength = ParamLength(UidStr);
  const UINTN CidLength = ParamLength(CidStr);
  EFI_DEVICE_PATH_PROTOCOL *Node = NewSizedDeviceNode(ACPI_DEVICE_PATH, ACPI_EXTENDED_DP,
                                                      kAcpiExMinLength + HidLength + UidLength + CidLength);
  if (Node == nullptr) return nullptr;
  NodePut32(Node, 4, Hid);
  NodePut32(Node, 8, Uid);
  NodePut32(Node, 12, Cid);
  UINTN Offset = kAcpiExFixedLength;
  if (UINT8 *Field = NodeField(Node, Offset, HidLength)) ParamToAscii(HidStr, Field, HidLength);
  Offset += HidLength + 1;
  if (UINT8 *Field = NodeField(Node, Offset, UidLength)) ParamToAscii(UidStr, Field, UidLength);
  Offset += UidLength + 1;
  if (UINT8 *Field = NodeField(Node, Offset, CidLength)) ParamToAscii(CidStr, Field, CidLength);
  return Node;
}

}  // namespace

// Acpi(HID,UID)
EFI_DEVICE_PATH_PROTOCOL *TextToAcpiNode(CHAR16 *Params) {
  const UINT32 Hid = ParamToEisaId(NextParam(&Params));
  return AcpiHidNode(Hid, ParamToNumber(NextParam(&Params)));
}

// PciRoot(UID) and the other names of well-known _HIDs.
EFI_DEVICE_PATH_PROTOCOL *TextToPciRootNode(CHAR16 *Params) { return AcpiHidNode(kPciRootHid, ParamToNumber(NextParam(&Params))); }
EFI_DEVICE_PATH_PROTOCOL *TextToPcieRootNode(CHAR16 *Params) { return AcpiHidNode(kPcieRootHid, ParamToNumber(NextParam(&Params))); }
EFI_DEVICE_PATH_PROTOCOL *TextToFloppyNode(CHAR16 *Params) { return AcpiHidNode(kFloppyHid, ParamToNumber(NextParam(&Params))); }
EFI_DEVICE_PATH_PROTOCOL *TextToKeyboardNode(CHAR16 *Params) { return AcpiHidNode(kKeyboardHid, ParamToNumber(NextParam(&Params))); }
EFI_DEVICE_PATH_PROTOCOL *TextToSerialNode(CHAR16 *Params) { return AcpiHidNode(kSerialHid, ParamToNumber(NextParam(&Params))); }
EFI_DEVICE_PATH_PROTOCOL *TextToParallelPortNode(CHAR16 *Params) {
  return AcpiHidNode(kParallelPortHid, ParamToNumber(NextParam(&Params)));
}

// AcpiEx(HID,CID,UID,HIDSTR,CIDSTR,UIDSTR)
EFI_DEVICE_PATH_PROTOCOL *TextToAcpiExNode(CHAR16 *Params) {
  const UINT32 Hid = ParamToEisaId(NextParam(&Params));
  const UINT32 Cid = ParamToEisaId(NextParam(&Params));
  const UINT64 Uid = ParamToNumber(NextParam(&Params));
  const CHAR16 *HidStr = NextParam(&Params);
  const CHAR16 *CidStr = NextParam(&Params);
  const CHAR16 *UidStr = NextParam(&Params);
  return AcpiExtendedNode(Hid, Cid, Uid, HidStr, CidStr, UidStr);
}

// AcpiExp(HID,CID,UIDSTR): the extended node with a _UID string only.
EFI_DEVICE_PATH_PROTOCOL *TextToAcpiExpNode(CHAR16 *Params) {
  const UINT32 Hid = ParamToEisaId(NextParam(&Params));
  const UINT32 Cid = ParamToEisaId(NextParam(&Params));
  const CHAR16 *UidStr = NextParam(&Params);
  return AcpiExtendedNode(Hid, Cid, 0, u"", u"", UidStr);
}

// AcpiAdr(DisplayDevice[,DisplayDevice]...): one _ADR per parameter, at least one.
EFI_DEVICE_PATH_PROTOCOL *TextToAcpiAdrNode(CHAR16 *Params) {
  UINTN Count = 1;
  for (const CHAR16 *P = Params; *P != 0; ++P) {
    if (*P == u',') ++Count;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = NewSizedDeviceNode(ACPI_DEVICE_PATH, ACPI_ADR_DP, kHeader + 4 * Count);
  if (Node == nullptr) return nullptr;
  for (UINTN I = 0; I < Count; ++I) NodePut32(Node, kHeader + 4 * I, ParamToNumber(NextParam(&Params)));
  return Node;
}
