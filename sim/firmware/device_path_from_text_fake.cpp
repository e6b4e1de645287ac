#include "sim/firmware/device_path_from_text_fake.h"

#include "lib/device_path_text.h"
#include "sim/trace/device_path_printer.h"
#include "sim/firmware/device_path_text_host.h"
#include "sim/trace/guid_names.h"
#include "sim/firmware/platform.h"

namespace sim {

DevicePathFromTextFake::DevicePathFromTextFake(Platform &P) : P_(P) {
  Iface_.Protocol.ConvertTextToDeviceNode = NodeThunk;
  Iface_.Protocol.ConvertTextToDevicePath = PathThunk;
  Iface_.Owner = this;
}

// The members take no interface pointer: the fake is found as the installed protocol.
EFI_DEVICE_PATH_PROTOCOL *DevicePathFromTextFake::Convert(const CHAR16 *Text, bool Node) {
  VOID *Interface = nullptr;
  Platform::Current().Handles().LocateProtocol(gEfiDevicePathFromTextProtocolGuid, nullptr, &Interface);
  // The installed interface is the address of Iface_.Protocol. Because Protocol is the first
  // member of Iface, the cast reaches Owner behind it; Protocol must stay first, and whatever is
  // installed under this GUID must be such a fake.
  DevicePathFromTextFake &Self = *static_cast<Iface *>(Interface)->Owner;
  const char *Member = Node ? "ConvertTextToDeviceNode" : "ConvertTextToDevicePath";
  if (Self.P_.ServiceFault(Member, EFI_OUT_OF_RESOURCES)) return nullptr;  // no memory for the path
  // The null test comes first because a string key cannot be built from a null pointer. The match
  // is on the exact spelling: refusing "PciRoot(0)" does not refuse "PciRoot(0x0)".
  if (Text != nullptr && Self.Refused.count(Text) != 0) {
    const std::string Shown = Utf16ToString(Text);
    Self.P_.Record("protocol", std::string(Member) + "(\"" + Shown + "\") = NULL (refused)",
                   {{"op", "text_to_path"}, {"text", Shown}, {"result", nullptr}});
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Result = Node ? TextToDeviceNode(Text) : TextToDevicePath(Text);
  // The result is turned back into text for the record alone, so that work is skipped when nothing
  // is traced.
  if (!Self.P_.Tracing()) return Result;
  std::string ResultText = "NULL";
  // A single node has no end node behind it and is printed by its own length; a whole path is read
  // through the pool ledger, which bounds it.
  if (Result != nullptr && Node) {
    ResultText = DeviceNodeToText(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(Result), DevicePathNodeLength(Result)));
  } else if (Result != nullptr) {
    ResultText = DriverDevicePathText(Self.P_.Pool(), Result);
  }
  const std::string Shown = Utf16ToString(Text);
  Self.P_.Record("protocol", std::string(Member) + "(\"" + Shown + "\") = " + ResultText,
                 {{"op", "text_to_path"}, {"text", Shown}, {"result", ResultText}});
  return Result;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathFromTextFake::NodeThunk(const CHAR16 *Text) { return Convert(Text, true); }
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathFromTextFake::PathThunk(const CHAR16 *Text) { return Convert(Text, false); }

DevicePathFromTextFake &InstallDevicePathFromText(Platform &P) {
  DevicePathFromTextFake &Fake = P.Make<DevicePathFromTextFake>(P);
  P.InstallProtocol(gEfiDevicePathFromTextProtocolGuid, Fake.Interface(), "device path from text",
                    sizeof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL));
  return Fake;
}

}  // namespace sim
