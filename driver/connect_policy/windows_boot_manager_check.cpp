// IsWindowsBootManagerFirst and its parts: whether the first BootOrder entry is a Windows Boot
// Manager option, by an exact comparison of the option's last file path node.
#include "connect_policy/fast_boot_policy.h"
#include "core/platform_variables.h"
#include "lib/device_path_checks.h"
#include "lib/firmware_helpers.h"
#include "uefi/device_path_from_text.h"
#include "uefi/legacy_bios.h"

namespace {
constexpr CHAR16 kWindowsBootManagerFile[] = u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi";
static_assert(sizeof(kWindowsBootManagerFile) / sizeof(CHAR16) == 33);

// "Boot" and four upper-case hexadecimal digits, zero-padded: 0x001A gives Boot001A.
constexpr UINTN kBootOptionNameLength = 9;  // with the NUL
VOID FormatBootOptionName(CHAR16 (&Name)[kBootOptionNameLength], UINT16 BootNumber) {
  static constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
  Name[0] = u'B';
  Name[1] = u'o';
  Name[2] = u'o';
  Name[3] = u't';
  for (UINTN I = 0; I < 4; ++I) Name[4 + I] = kDigits[(BootNumber >> (12 - 4 * I)) & 0xF];
  Name[8] = u'\0';
}

// Bytes of the option's description including its NUL; the option has passed
// LoadOptionBoundsCheck, so the NUL lies within it.
UINTN DescriptionSize(const UINT8 *Option) {
  UINTN Offset = 6;
  while (ReadUnaligned16(Option + Offset) != 0) Offset += sizeof(CHAR16);
  return Offset + sizeof(CHAR16) - 6;
}

// The last node before the end node, or NULL when the path is the end node alone or a node's
// Length could not be stepped over.
const EFI_DEVICE_PATH_PROTOCOL *LastNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  for (;;) {
    const EFI_DEVICE_PATH_PROTOCOL *Header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node);
    if (IsDevicePathEndEntire(Header)) return Last;
    const UINT16 Length = DevicePathNodeLength(Header);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
    Last = Header;
    Node += Length;
  }
}

UINTN MeasuredSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return 0;
  return DevicePathSizeWithinBound(Path, DevicePathTotalSize(Path));
}
}  // namespace

BOOLEAN IsWindowsBootManagerPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  if (FilePath == nullptr) return FALSE;
  const EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText =
      LocateSibling(&gEfiDevicePathFromTextProtocolGuid, &EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL::ConvertTextToDevicePath);
  if (FromText == nullptr) return FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Target = FromText->ConvertTextToDevicePath(kWindowsBootManagerFile);

  // The option's last node with its end node against the whole converted path: one file path
  // node, byte for byte, case included.
  const EFI_DEVICE_PATH_PROTOCOL *Last = LastNode(FilePath);
  const UINTN SizeA = MeasuredSize(Last);
  const UINTN SizeB = MeasuredSize(Target);
  const BOOLEAN Match = SizeA != 0 && SizeA == SizeB && CompareMem(Last, Target, SizeA) == 0;
  if (Target != nullptr) FreePool(Target);
  return Match;
}

BOOLEAN IsWindowsBootManagerOption(UINT16 BootNumber) {
  CHAR16 Name[kBootOptionNameLength];
  FormatBootOptionName(Name, BootNumber);
  UINTN Size = 0;
  VOID *Option = nullptr;
  const EFI_STATUS Status = ProbeGlobalVariable(Name, &Size, &Option);
  BOOLEAN Result = FALSE;
  if (!EFI_ERROR(Status) && !EFI_ERROR(LoadOptionBoundsCheck(Option, Size))) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Option);
    Result = IsWindowsBootManagerPath(
        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + 6 + DescriptionSize(Bytes)));
  }
  if (Option != nullptr) FreePool(Option);
  return Result;
}

BOOLEAN IsWindowsBootManagerFirst() {
  VOID *LegacyBios = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, &LegacyBios))) return FALSE;
  UINTN Size = 0;
  VOID *BootOrder = nullptr;
  const EFI_STATUS Status = ProbeGlobalVariable(kBootOrderName, &Size, &BootOrder);
  BOOLEAN Result = FALSE;
  if (!EFI_ERROR(Status) && Size >= sizeof(UINT16)) Result = IsWindowsBootManagerOption(ReadUnaligned16(BootOrder));
  if (BootOrder != nullptr) FreePool(BootOrder);
  return Result;
}
