/*
 * Finds the harness's own device through its loaded image, builds a full device path to a file
 * there, and either hands that path out or loads the file with it. The firmware's path is copied
 * up to its first end node, then a file path node and a fresh end node are appended. A step that
 * fails ends the work with its own status, and no path is handed out.
 */
#include "driver_loader.h"

#include "harness.h"
#include "platform_guids.h"
#include "uefi/device_path.h"
#include "uefi/loaded_image.h"
#include "uefi/media_file_path.h"

namespace hook_harness {
namespace {
// No device path of a disk comes near this; a longer one is taken as unterminated.
constexpr UINTN kMaxDevicePathSize = 4096;
constexpr UINTN kMaxFileNameCharacters = 255;

// Bytes of DevicePath's first instance, without its end node. The walk trusts no length
// beyond kMaxDevicePathSize and stops at a node too short to be stepped over.
EFI_STATUS DevicePathPrefixSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN *Size) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(DevicePath);
  UINTN Offset = 0;
  for (;;) {
    // Offset never exceeds the limit, so the subtraction cannot wrap; a path with no end node
    // within 4096 bytes ends here.
    if (kMaxDevicePathSize - Offset < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return EFI_INVALID_PARAMETER;
    const EFI_DEVICE_PATH_PROTOCOL *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset);
    if (Node->Type == END_DEVICE_PATH_TYPE) break;
    const UINT16 Length = DevicePathNodeLength(Node);
    // A node shorter than its own 4-byte header, length 0 above all, would keep the walk from ever
    // reaching the next node.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > kMaxDevicePathSize - Offset) {
      return EFI_INVALID_PARAMETER;
    }
    Offset += Length;
  }
  *Size = Offset;
  return EFI_SUCCESS;
}

// Stops counting at 256, which tells the caller that the name is too long without reading on for a
// terminator.
UINTN FileNameLength(const CHAR16 *FileName) {
  UINTN Length = 0;
  while (Length <= kMaxFileNameCharacters && FileName[Length] != 0) ++Length;
  return Length;
}

// The length is written unaligned because a node may start at any byte offset.
VOID WriteNodeHeader(UINT8 *Node, UINT8 Type, UINT8 SubType, UINTN Length) {
  Node[0] = Type;
  Node[1] = SubType;
  WriteUnaligned16(Node + 2, static_cast<UINT16>(Length));
}

// DeviceHandle's device path followed by a file path node for FileName and the end node, in a
// pool buffer the caller frees.
EFI_STATUS BuildFileDevicePath(EFI_HANDLE DeviceHandle, const CHAR16 *FileName, EFI_DEVICE_PATH_PROTOCOL **Path) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(DeviceHandle, &gEfiDevicePathProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  UINTN PrefixSize = 0;
  Status = DevicePathPrefixSize(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface), &PrefixSize);
  if (EFI_ERROR(Status)) return Status;

  const UINTN NameLength = FileNameLength(FileName);
  if (NameLength > kMaxFileNameCharacters) return EFI_INVALID_PARAMETER;
  const UINTN FileNodeSize = FilePathNodeLength(NameLength);
  VOID *Buffer = nullptr;
  Status = gBS->AllocatePool(EfiBootServicesData, PrefixSize + FileNodeSize + END_DEVICE_PATH_LENGTH, &Buffer);
  if (EFI_ERROR(Status)) return Status;

  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  gBS->CopyMem(Bytes, Interface, PrefixSize);
  UINT8 *FileNode = Bytes + PrefixSize;
  WriteNodeHeader(FileNode, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, FileNodeSize);
  for (UINTN I = 0; I <= NameLength; ++I) {
    WriteUnaligned16(FileNode + FILEPATH_NODE_PATH_NAME_OFFSET + 2 * I, I < NameLength ? FileName[I] : 0);
  }
  WriteNodeHeader(FileNode + FileNodeSize, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                  END_DEVICE_PATH_LENGTH);
  *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer);
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS OwnDeviceFilePath(const CHAR16 *FileName, EFI_DEVICE_PATH_PROTOCOL **Path) {
  VOID *Interface = nullptr;
  const EFI_STATUS Status = gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  const EFI_LOADED_IMAGE_PROTOCOL *Self = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  return BuildFileDevicePath(Self->DeviceHandle, FileName, Path);
}

EFI_STATUS LoadImageFromOwnDevice(const CHAR16 *FileName, EFI_HANDLE *DriverImage) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_STATUS Status = OwnDeviceFilePath(FileName, &Path);
  if (EFI_ERROR(Status)) return Status;
  Status = gBS->LoadImage(FALSE, gImageHandle, Path, nullptr, 0, DriverImage);
  // The path is needed only for the call above, and is freed whether or not the image loaded.
  gBS->FreePool(Path);
  return Status;
}

}  // namespace hook_harness
