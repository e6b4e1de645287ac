#include "thunderbolt/tbt_device_list.h"

#include "lib/device_path_checks.h"
#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "uefi/pci_io.h"

namespace {

TBT_DEVICE_ENTRY *EntryOfLink(LIST_ENTRY *Link) {
  return reinterpret_cast<TBT_DEVICE_ENTRY *>(reinterpret_cast<UINT8 *>(Link) - offsetof(TBT_DEVICE_ENTRY, Link));
}

EFI_PCI_IO_PROTOCOL *PciIoOf(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiPciIoProtocolGuid, &Interface))) return nullptr;
  return static_cast<EFI_PCI_IO_PROTOCOL *>(Interface);
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathOf(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Interface))) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
}

// The PCI I/O handles, or FALSE (and no buffer) when there are none.
BOOLEAN LocatePciIoHandles(UINTN *Count, EFI_HANDLE **Handles) {
  *Count = 0;
  *Handles = nullptr;
  const EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, Count, Handles);
  if (!EFI_ERROR(Status) && *Count != 0 && *Handles != nullptr) return TRUE;
  if (*Handles != nullptr) FreePool(*Handles);
  *Handles = nullptr;
  return FALSE;
}

BOOLEAN IsAtRootPort(EFI_HANDLE Handle, UINTN Device, UINTN Function) {
  EFI_PCI_IO_PROTOCOL *PciIo = PciIoOf(Handle);
  if (PciIo == nullptr) return FALSE;
  UINTN Segment = 0;
  UINTN Bus = 0;
  UINTN Dev = 0;
  UINTN Fn = 0;
  if (EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Dev, &Fn))) return FALSE;
  return Bus == 0 && Dev == Device && Fn == Function;
}

// The device path of the first PCI I/O handle at bus 0, Device, Function; NULL when there is
// none or it has no path.
EFI_DEVICE_PATH_PROTOCOL *RootPortDevicePath(UINTN Device, UINTN Function) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!LocatePciIoHandles(&Count, &Handles)) return nullptr;
  EFI_HANDLE RootPort = nullptr;
  for (UINTN I = 0; I < Count && RootPort == nullptr; ++I) {
    if (IsAtRootPort(Handles[I], Device, Function)) RootPort = Handles[I];
  }
  FreePool(Handles);
  return RootPort == nullptr ? nullptr : DevicePathOf(RootPort);
}

// A path lies at or below the root port when it begins with the root port's path less its end
// node (PrefixSize bytes). A path too short to hold the prefix, or malformed, is not compared:
// that would read past its end.
BOOLEAN IsBelowRootPort(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *RootPath,
                        UINTN PrefixSize) {
  if (PrefixSize == 0 || Path == RootPath) return TRUE;
  if (DevicePathTotalSize(Path) < PrefixSize) return FALSE;
  return CompareMem(Path, RootPath, PrefixSize) == 0;
}

}  // namespace

UINTN TbtCollectDevicesBelowRootPort(LIST_ENTRY *Head, UINTN Device, UINTN Function) {
  EFI_DEVICE_PATH_PROTOCOL *RootPath = RootPortDevicePath(Device, Function);
  if (RootPath == nullptr) return 0;
  // A malformed root-port path has no size to take a prefix of.
  const UINTN RootSize = DevicePathTotalSize(RootPath);
  if (RootSize < END_DEVICE_PATH_LENGTH) return 0;
  const UINTN PrefixSize = RootSize - END_DEVICE_PATH_LENGTH;

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!LocatePciIoHandles(&Count, &Handles)) return 0;
  UINTN Appended = 0;
  for (UINTN I = 0; I < Count; ++I) {
    if (PciIoOf(Handles[I]) == nullptr) continue;
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOf(Handles[I]);
    if (Path == nullptr || !IsBelowRootPort(Path, RootPath, PrefixSize)) continue;
    TBT_DEVICE_ENTRY *Entry = static_cast<TBT_DEVICE_ENTRY *>(AllocateZeroPool(sizeof(TBT_DEVICE_ENTRY)));
    if (Entry == nullptr) continue;
    Entry->Signature = TBT_DEVICE_ENTRY_SIGNATURE;
    Entry->DevicePath = Path;
    Entry->Handle = Handles[I];
    InsertTailList(Head, &Entry->Link);
    ++Appended;
  }
  FreePool(Handles);
  return Appended;
}

VOID TbtDisconnectBelowRootPort(UINTN Device, UINTN Function) {
  LIST_ENTRY Head;
  InitializeListHead(&Head);
  TbtCollectDevicesBelowRootPort(&Head, Device, Function);
  for (LIST_ENTRY *Link = Head.ForwardLink; Link != &Head; Link = Link->ForwardLink) {
    gBS->DisconnectController(EntryOfLink(Link)->Handle, nullptr, nullptr);
  }
  while (!IsListEmpty(&Head)) {
    LIST_ENTRY *Link = Head.ForwardLink;
    RemoveEntryList(Link);
    FreePool(EntryOfLink(Link));
  }
}
