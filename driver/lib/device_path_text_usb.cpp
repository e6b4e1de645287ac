// Converters of the USB nodes: the port node, the class node and its named classes, and the
// WWID node. In the class forms an omitted id or class field matches any device (0xFFFF for
// the ids, 0xFF for the class fields).
#include "lib/device_path_params.h"
#include "lib/device_path_text_nodes.h"

using namespace DevicePathLayout;

namespace {

// Match-any values, each as wide as its field: two bytes for the ids, one for class, sub-class and
// protocol.
constexpr UINT64 kAnyId = 0xFFFF;
constexpr UINT64 kAnyClass = 0xFF;
// The class that NamedSubClassNode stores for the three builders whose name picks a sub-class.
constexpr UINT64 kApplicationClass = 0xFE;

// Only an empty parameter becomes Any. An explicit "0" is still parsed and stores 0, which matches
// the value zero and not every device.
UINT64 NumberOrAny(const CHAR16 *Param, UINT64 Any) { return Param[0] == 0 ? Any : ParamToNumber(Param); }

// Every class form ends here, so the layout is kept in one place: ids at 4 and 6, then class,
// sub-class and protocol in the bytes 8, 9 and 10. Returns NULL when the node cannot be allocated.
EFI_DEVICE_PATH_PROTOCOL *UsbClassNode(UINT64 Vid, UINT64 Pid, UINT64 Class, UINT64 SubClass, UINT64 Protocol) {
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, kUsbClassLength);
  if (Node == nullptr) return nullptr;
  NodePut16(Node, 4, Vid);
  NodePut16(Node, 6, Pid);
  NodePut8(Node, 8, Class);
  NodePut8(Node, 9, SubClass);
  NodePut8(Node, 10, Protocol);
  return Node;
}

// VID,PID,SubClass,Protocol for a class the name fixes.
EFI_DEVICE_PATH_PROTOCOL *NamedClassNode(UINT64 Class, CHAR16 *Params) {
  // Each parameter is taken in its own statement because NextParam advances Params and C++ does
  // not fix the order in which call arguments are evaluated. Nested in the UsbClassNode call, the
  // fields could be swapped.
  const UINT64 Vid = NumberOrAny(NextParam(&Params), kAnyId);
  const UINT64 Pid = NumberOrAny(NextParam(&Params), kAnyId);
  const UINT64 SubClass = NumberOrAny(NextParam(&Params), kAnyClass);
  const UINT64 Protocol = NumberOrAny(NextParam(&Params), kAnyClass);
  return UsbClassNode(Vid, Pid, Class, SubClass, Protocol);
}

// VID,PID,Protocol for a sub-class of the application class (0xFE) the name fixes.
EFI_DEVICE_PATH_PROTOCOL *NamedSubClassNode(UINT64 SubClass, CHAR16 *Params) {
  // With SubClass 0x02 and the text ",,1" the node gets ids 0xFFFF and 0xFFFF, class 0xFE,
  // sub-class 0x02 and protocol 1.
  const UINT64 Vid = NumberOrAny(NextParam(&Params), kAnyId);
  const UINT64 Pid = NumberOrAny(NextParam(&Params), kAnyId);
  const UINT64 Protocol = NumberOrAny(NextParam(&Params), kAnyClass);
  return UsbClassNode(Vid, Pid, kApplicationClass, SubClass, Protocol);
}

}  // namespace

// USB(ParentPort,Interface)
EFI_DEVICE_PATH_PROTOCOL *TextToUsbNode(CHAR16 *Params) {
  // A port node names one port and interface and has no match-any value, so NumberOrAny is not
  // used.
  const UINT64 Port = ParamToNumber(NextParam(&Params));
  const UINT64 Interface = ParamToNumber(NextParam(&Params));
  EFI_DEVICE_PATH_PROTOCOL *Node = NewDeviceNode(MESSAGING_DEVICE_PATH, MSG_USB_DP, kUsbLength);
  if (Node == nullptr) return nullptr;
  NodePut8(Node, 4, Port);
  NodePut8(Node, 5, Interface);
  return Node;
}

// UsbClass(VID,PID,Class,SubClass,Protocol)
EFI_DEVICE_PATH_PROTOCOL *TextToUsbClassNode(CHAR16 *Params) {
  const UINT64 Vid = NumberOrAny(NextParam(&Params), kAnyId);
  const UINT64 Pid = NumberOrAny(NextParam(&Params), kAnyId);
  const UINT64 Class = NumberOrAny(NextParam(&Params), kAnyClass);
  const UINT64 SubClass = NumberOrAny(NextParam(&Params), kAnyClass);
  const UINT64 Protocol = NumberOrAny(NextParam(&Params), kAnyClass);
  return UsbClassNode(Vid, Pid, Class, SubClass, Protocol);
}

// These one-line builders differ only in the class code. For TextToUsbHidNode the text ",,1" gives
// any VID and PID, class 0x03, sub-class 1 and, when the protocol is omitted, 0xFF.
EFI_DEVICE_PATH_PROTOCOL *TextToUsbAudioNode(CHAR16 *Params) { return NamedClassNode(0x01, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUsbCdcControlNode(CHAR16 *Params) { return NamedClassNode(0x02, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUsbHidNode(CHAR16 *Params) { return NamedClassNode(0x03, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUsbImageNode(CHAR16 *Params) { return NamedClassNode(0x06, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUsbPrinterNode(CHAR16 *Params) { return NamedClassNode(0x07, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUsbMassStorageNode(CHAR16 *Params) { return NamedClassNode(0x08, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUsbHubNode(CHAR16 *Params) { return NamedClassNode(0x09, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUsbCdcDataNode(CHAR16 *Params) { return NamedClassNode(0x0A, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUsbSmartCardNode(CHAR16 *Params) { return NamedClassNode(0x0B, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUsbVideoNode(CHAR16 *Params) { return NamedClassNode(0x0E, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUsbDiagnosticNode(CHAR16 *Params) { return NamedClassNode(0xDC, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUsbWirelessNode(CHAR16 *Params) { return NamedClassNode(0xE0, Params); }
// From here the constant is a sub-class of 0xFE, not a class; passing it to NamedClassNode would
// turn 0x01 into the audio class.
EFI_DEVICE_PATH_PROTOCOL *TextToUsbDeviceFirmwareUpdateNode(CHAR16 *Params) { return NamedSubClassNode(0x01, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUsbIrdaBridgeNode(CHAR16 *Params) { return NamedSubClassNode(0x02, Params); }
EFI_DEVICE_PATH_PROTOCOL *TextToUsbTestAndMeasurementNode(CHAR16 *Params) { return NamedSubClassNode(0x03, Params); }

// UsbWwid(VID,PID,InterfaceNumber,"SerialNumber"): the serial number as UCS-2 without a NUL,
// as long as the text gives it.
EFI_DEVICE_PATH_PROTOCOL *TextToUsbWwidNode(CHAR16 *Params) {
  const UINT64 Vid = ParamToNumber(NextParam(&Params));
  const UINT64 Pid = ParamToNumber(NextParam(&Params));
  const UINT64 Interface = ParamToNumber(NextParam(&Params));
  // The quotes are removed before the length is taken, so they do not add to the node's size.
  const CHAR16 *Serial = UnquoteParam(NextParam(&Params));
  const UINTN SerialLength = ParamLength(Serial);
  // Each character takes two bytes: a serial number of three characters adds 6 to the fixed
  // length.
  EFI_DEVICE_PATH_PROTOCOL *Node =
      NewSizedDeviceNode(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, kUsbWwidFixedLength + SerialLength * sizeof(CHAR16));
  if (Node == nullptr) return nullptr;
  // The node stores the interface number ahead of the ids, although the text gives it after them.
  NodePut16(Node, 4, Interface);
  NodePut16(Node, 6, Vid);
  NodePut16(Node, 8, Pid);
  // Characters go to the fixed length, then 2 and 4 bytes further on, and so on; an empty serial
  // number writes nothing.
  for (UINTN I = 0; I < SerialLength; ++I) NodePut16(Node, kUsbWwidFixedLength + I * sizeof(CHAR16), Serial[I]);
  return Node;
}
