#include "firmware_images.h"

#include "checks.h"
#include "core/platform_variables.h"
#include "harness.h"
#include "platform_guids.h"
#include "platform_hook.h"

namespace hook_harness {

UINTN HandlesWith(const EFI_GUID &Protocol) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles))) return 0;
  gBS->FreePool(Handles);
  return Count;
}

bool IsPiwgNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 SubType, const EFI_GUID &Guid) {
  return Node->Type == MEDIA_DEVICE_PATH && Node->SubType == SubType && DevicePathNodeLength(Node) == kPiwgNodeLength &&
         GuidBytesEqual(reinterpret_cast<const UINT8 *>(Node) + 4, Guid);
}

VOID AppendPath(TextLine &Line, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  bool First = true;
  const bool Ended = ForEachNode(Path, [&](const EFI_DEVICE_PATH_PROTOCOL *Node) {
    if (!First) Line.Append(u"/");
    First = false;
    const bool Piwg = Node->Type == MEDIA_DEVICE_PATH && DevicePathNodeLength(Node) == kPiwgNodeLength &&
                      (Node->SubType == MEDIA_PIWG_FW_FILE_DP || Node->SubType == MEDIA_PIWG_FW_VOL_DP);
    if (Piwg) {
      EFI_GUID Name;
      gBS->CopyMem(&Name, const_cast<UINT8 *>(reinterpret_cast<const UINT8 *>(Node) + 4), sizeof(Name));
      Line.Append(Node->SubType == MEDIA_PIWG_FW_FILE_DP ? u"FvFile(" : u"Fv(").AppendGuid(Name).Append(u")");
    } else {
      Line.Append(u"(").AppendDec(Node->Type).Append(u",").AppendDec(Node->SubType).Append(u")");
    }
  });
  if (!Ended) Line.Append(u"/(unterminated)");
}

EFI_HANDLE ImageOfFile(const EFI_GUID &FileGuid, const EFI_LOADED_IMAGE_PROTOCOL **Loaded) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_HANDLE Found = nullptr;
  for (UINTN I = 0; I < Count && Found == nullptr; ++I) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiLoadedImageProtocolGuid, &Interface))) continue;
    const auto *Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
    if (Image->FilePath == nullptr || !IsPiwgNode(Image->FilePath, MEDIA_PIWG_FW_FILE_DP, FileGuid)) continue;
    const auto *After = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Image->FilePath) +
                                                                           kPiwgNodeLength);
    if (!IsDevicePathEndEntire(After)) continue;
    Found = Handles[I];
    *Loaded = Image;
  }
  gBS->FreePool(Handles);
  return Found;
}

VOID CheckHookInterfaceInside(const CHAR16 *Where, const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  VOID *Hook = nullptr;
  gBS->LocateProtocol(&gPlatformHookProtocolGuid, nullptr, &Hook);
  const UINT64 Base = reinterpret_cast<UINT64>(Image->ImageBase), At = reinterpret_cast<UINT64>(Hook);
  CheckReported(Where, u"the hook protocol's interface", At >= Base && At - Base < Image->ImageSize,
                u"inside the image the DXE core loaded", u"outside it");
}

const EFI_DEVICE_PATH_PROTOCOL *CheckedLoadedImagePath(const CHAR16 *Where, EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (!CheckSuccess(Where, u"the image's loaded-image device path",
                    gBS->HandleProtocol(Handle, &gEfiLoadedImageDevicePathProtocolGuid, &Interface))) {
    return nullptr;
  }
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface);
}

bool LastMemoryMapInfoPresent() {
  UINTN Size = 0;
  const EFI_STATUS Status = gRT->GetVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid, nullptr, &Size, nullptr);
  return Status == EFI_BUFFER_TOO_SMALL || Status == EFI_SUCCESS;
}

}  // namespace hook_harness
