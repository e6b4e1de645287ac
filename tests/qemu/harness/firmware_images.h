// What the firmware itself loaded, seen the way a boot manager sees it: the handles carrying a
// protocol, the image the DXE core loaded from a firmware file, and device paths made of
// firmware volume and firmware file nodes. Shared by the cases that have the DXE core start
// the driver, from a volume in memory or from flash.
#pragma once

#include "console.h"
#include "uefi/base.h"
#include "uefi/device_path.h"
#include "uefi/loaded_image.h"

namespace hook_harness {

inline constexpr EFI_GUID gEfiLoadedImageDevicePathProtocolGuid = {
    0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};
// PI firmware file and firmware volume device path nodes: a media node holding a GUID.
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;
constexpr UINT16 kPiwgNodeLength = 4 + sizeof(EFI_GUID);
// No device path the harness meets comes near this; a longer one is taken as unterminated.
constexpr UINTN kMaxFirmwareDevicePathSize = 4096;

// Handles carrying Protocol; 0 when there are none.
UINTN HandlesWith(const EFI_GUID &Protocol);

bool IsPiwgNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 SubType, const EFI_GUID &Guid);

// Calls Visit on each node of Path before its end; false when the path is not terminated
// within kMaxFirmwareDevicePathSize or has a node too short to step over.
template <typename Visitor>
bool ForEachNode(const EFI_DEVICE_PATH_PROTOCOL *Path, Visitor Visit) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  for (UINTN Offset = 0; Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= kMaxFirmwareDevicePathSize;) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset);
    if (IsDevicePathEndEntire(Node)) return true;
    const UINT16 Length = DevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > kMaxFirmwareDevicePathSize - Offset) return false;
    Visit(Node);
    Offset += Length;
  }
  return false;
}

// Path as text: Fv(name)/FvFile(name), other nodes as (type,subtype).
VOID AppendPath(TextLine &Line, const EFI_DEVICE_PATH_PROTOCOL *Path);

// The image the firmware loaded from the file named FileGuid: its loaded image's FilePath is
// that file's node alone. NULL when there is none.
EFI_HANDLE ImageOfFile(const EFI_GUID &FileGuid, const EFI_LOADED_IMAGE_PROTOCOL **Loaded);

// Checks that the hook protocol's interface lies inside the loaded Image.
VOID CheckHookInterfaceInside(const CHAR16 *Where, const EFI_LOADED_IMAGE_PROTOCOL *Image);
// The loaded-image device path of the image Handle; NULL, reported as a failure, when it has none.
const EFI_DEVICE_PATH_PROTOCOL *CheckedLoadedImagePath(const CHAR16 *Where, EFI_HANDLE Handle);

// Whether the variable store holds LastMemoryMapInfomation.
bool LastMemoryMapInfoPresent();

}  // namespace hook_harness
