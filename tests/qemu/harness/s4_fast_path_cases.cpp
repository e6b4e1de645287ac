// The Windows Boot Manager decision of the fast-boot policy, in the virtual machine, where the
// text-to-device-path conversion is the firmware's own protocol and not the driver's converter.
// The firmware has no S4 resume of its own, so the harness makes one as the flash-update case
// does: a copy of the HOB list whose PHIT HOB says BOOT_ON_S4_RESUME, installed as the HOB list
// before another instance of the driver starts (its HOB-list cache then holds the copy), and
// the original put back once it runs. With a stand-in for the WMA support service and a valid
// MorvatWmaSupport nothing forces a full connect, so the answer rests on the first BootOrder
// entry alone: a Boot#### whose file path ends in \EFI\Microsoft\Boot\bootmgfw.efi takes the
// fast path, and hook 0x10021 connects nothing (no LocateDevicePath call); the same option with
// the file name in upper case does not, and the hook connects its list.
#include "cases.h"
#include "checks.h"
#include "console.h"
#include "core/platform_variables.h"
#include "driver_loader.h"
#include "harness.h"
#include "platform_guids.h"
#include "platform_hook.h"
#include "uefi/device_path.h"
#include "uefi/device_path_from_text.h"
#include "uefi/global_variable.h"
#include "uefi/hob.h"
#include "uefi/legacy_bios.h"
#include "wma_support.h"

namespace hook_harness {
namespace {
constexpr const CHAR16 *kWhere = u"S4 fast path";
constexpr UINT32 kConnectHook = 0x10021;
constexpr UINT32 kBootOnS4Resume = 5;
constexpr UINT16 kBootNumber = 0x3A41;
constexpr CHAR16 kBootName[] = u"Boot3A41";
constexpr CHAR16 kDescription[] = u"Windows Boot Manager";
constexpr UINTN kMaxOption = 512;
constexpr UINTN kMaxBootOrder = 64;  // entries kept to put BootOrder back

// ---- The HOB list of an S4 resume ----------------------------------------------------------
VOID *CurrentHobList() {
  for (UINTN I = 0; I < gST->NumberOfTableEntries; ++I) {
    if (GuidEqual(gST->ConfigurationTable[I].VendorGuid, gEfiHobListGuid)) return gST->ConfigurationTable[I].VendorTable;
  }
  return nullptr;
}

// A copy of List up to and including its end HOB, with BootMode in its PHIT HOB.
VOID *CopyHobListWithBootMode(const UINT8 *List, UINT32 BootMode) {
  UINTN End = 0;
  while (ReadUnaligned16(List + End) != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    const UINT16 Length = ReadUnaligned16(List + End + 2);
    if (Length < HOB_HEADER_SIZE) return nullptr;
    End += Length;
  }
  VOID *Memory = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, End + HOB_HEADER_SIZE, &Memory))) return nullptr;
  UINT8 *Copy = static_cast<UINT8 *>(Memory);
  gBS->CopyMem(Copy, const_cast<UINT8 *>(List), End + HOB_HEADER_SIZE);
  WriteUnaligned32(Copy + PHIT_BOOT_MODE_OFFSET, BootMode);
  constexpr UINTN kPhitEndOfHobList = 48;  // EfiEndOfHobList, kept consistent with the copy
  const UINT64 EndHob = reinterpret_cast<UINT64>(Copy + End);
  WriteUnaligned32(Copy + kPhitEndOfHobList, static_cast<UINT32>(EndHob));
  WriteUnaligned32(Copy + kPhitEndOfHobList + 4, static_cast<UINT32>(EndHob >> 32));
  return Copy;
}

// ---- Stand-ins and variables ---------------------------------------------------------------
constinit UINTN mWmaRequests = 0;
EFI_STATUS EFIAPI StandInWmaRequest(WMA_SUPPORT_PROTOCOL *, UINT32, WMA_REQUEST_DATA *) {
  ++mWmaRequests;
  return EFI_SUCCESS;
}
constinit WMA_SUPPORT_PROTOCOL mWmaSupport = {StandInWmaRequest};
constinit EFI_HANDLE mWmaHandle = nullptr;
constinit UINT8 mOption[kMaxOption] = {};

// MorvatWmaSupport with no request and a valid CRC: nothing forces a full connect.
bool PutWmaSupportRecord() {
  UINT8 Record[WMA_SUPPORT_SIZE] = {};
  UINT32 Crc = 0;
  if (!CheckSuccess(kWhere, u"CalculateCrc32 of MorvatWmaSupport", gBS->CalculateCrc32(Record, WMA_SUPPORT_CRC_COVERED_SIZE, &Crc))) {
    return false;
  }
  WriteUnaligned32(Record + WMA_SUPPORT_CRC_OFFSET, Crc);
  return CheckSuccess(kWhere, u"SetVariable MorvatWmaSupport",
                      gRT->SetVariable(kWmaSupportName, &gWmaSupportVariableGuid, VARIABLE_ATTRIBUTES_NV_BS, sizeof(Record), Record));
}

// Boot3A41, active, "Windows Boot Manager", the harness's disk followed by FileName.
bool PutBootOption(const CHAR16 *FileName) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (!CheckSuccess(kWhere, u"the option's file path", OwnDeviceFilePath(FileName, &Path))) return false;
  UINTN PathSize = 0;
  for (const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);;) {
    const EFI_DEVICE_PATH_PROTOCOL *Header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node);
    PathSize += DevicePathNodeLength(Header);
    if (IsDevicePathEndEntire(Header)) break;
    Node += DevicePathNodeLength(Header);
  }
  UINT8 *Option = mOption;
  const UINTN Size = 6 + sizeof(kDescription) + PathSize;
  bool Ok = CheckReported(kWhere, u"the option fits its buffer", Size <= kMaxOption, u"at most 512 bytes", u"more");
  if (Ok) {
    WriteUnaligned32(Option, 1);  // LOAD_OPTION_ACTIVE
    WriteUnaligned16(Option + 4, static_cast<UINT16>(PathSize));
    gBS->CopyMem(Option + 6, const_cast<CHAR16 *>(kDescription), sizeof(kDescription));
    gBS->CopyMem(Option + 6 + sizeof(kDescription), Path, PathSize);
    Ok = CheckSuccess(kWhere, u"SetVariable Boot3A41",
                      gRT->SetVariable(kBootName, &gEfiGlobalVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT, Size, Option));
  }
  gBS->FreePool(Path);
  return Ok;
}

// BootOrder as it was, to be put back; Size 0 with Existed false when there was none.
struct SavedBootOrder {
  UINT16 Entries[kMaxBootOrder];
  UINTN Size;
  bool Existed;
};

bool PutBootOrderFirst(SavedBootOrder *Saved) {
  Saved->Size = sizeof(Saved->Entries);
  const EFI_STATUS Status = gRT->GetVariable(kBootOrderName, &gEfiGlobalVariableGuid, nullptr, &Saved->Size, Saved->Entries);
  Saved->Existed = Status == EFI_SUCCESS;
  if (!Saved->Existed) Saved->Size = 0;
  if (Status != EFI_SUCCESS && Status != EFI_NOT_FOUND) {
    CheckSuccess(kWhere, u"reading BootOrder", Status);
    return false;
  }
  UINT16 Order[kMaxBootOrder + 1] = {kBootNumber};
  gBS->CopyMem(Order + 1, Saved->Entries, Saved->Size);
  return CheckSuccess(kWhere, u"SetVariable BootOrder",
                      gRT->SetVariable(kBootOrderName, &gEfiGlobalVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT,
                                       Saved->Size + sizeof(UINT16), Order));
}

VOID PutBack(const SavedBootOrder &Saved) {
  if (Saved.Existed) {
    gRT->SetVariable(kBootOrderName, &gEfiGlobalVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT, Saved.Size,
                     const_cast<UINT16 *>(Saved.Entries));
  } else {
    gRT->SetVariable(kBootOrderName, &gEfiGlobalVariableGuid, 0, 0, nullptr);
  }
  gRT->SetVariable(kBootName, &gEfiGlobalVariableGuid, 0, 0, nullptr);
  gRT->SetVariable(kWmaSupportName, &gWmaSupportVariableGuid, 0, 0, nullptr);
  if (mWmaHandle != nullptr) gBS->UninstallProtocolInterface(mWmaHandle, &gWmaSupportProtocolGuid, &mWmaSupport);
  mWmaHandle = nullptr;
}

// ---- The driver instance and the count of connections --------------------------------------
constexpr UINTN kMaxInstances = 8;

UINTN HookInterfaces(const PLATFORM_HOOK_PROTOCOL **Found) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gPlatformHookProtocolGuid, nullptr, &Count, &Handles))) return 0;
  UINTN Kept = 0;
  for (UINTN I = 0; I < Count && Kept < kMaxInstances; ++I) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[I], &gPlatformHookProtocolGuid, &Interface))) {
      Found[Kept++] = static_cast<const PLATFORM_HOOK_PROTOCOL *>(Interface);
    }
  }
  gBS->FreePool(Handles);
  return Kept;
}

// Starts another instance of the driver and returns the hook interface it installed, or NULL.
const PLATFORM_HOOK_PROTOCOL *StartInstance() {
  const PLATFORM_HOOK_PROTOCOL *Before[kMaxInstances] = {};
  const UINTN BeforeCount = HookInterfaces(Before);
  EFI_HANDLE Image = nullptr;
  if (!CheckSuccess(kWhere, u"LoadImage of the S4 instance", LoadImageFromOwnDevice(u"\\PlatformHookDxe.efi", &Image))) return nullptr;
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  const EFI_STATUS Status = gBS->StartImage(Image, &ExitDataSize, &ExitData);
  if (ExitData != nullptr) gBS->FreePool(ExitData);
  if (!CheckSuccess(kWhere, u"StartImage of the S4 instance", Status)) return nullptr;
  const PLATFORM_HOOK_PROTOCOL *After[kMaxInstances] = {};
  const UINTN AfterCount = HookInterfaces(After);
  const PLATFORM_HOOK_PROTOCOL *New = nullptr;
  for (UINTN I = 0; I < AfterCount; ++I) {
    bool Known = false;
    for (UINTN J = 0; J < BeforeCount; ++J) Known = Known || Before[J] == After[I];
    if (!Known) New = After[I];
  }
  CheckNotNull(kWhere, u"the S4 instance's hook interface", New);
  return New;
}

constinit EFI_LOCATE_DEVICE_PATH mFirmwareLocateDevicePath = nullptr;
constinit UINTN mLocateDevicePathCalls = 0;
EFI_STATUS EFIAPI CountingLocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device) {
  ++mLocateDevicePathCalls;
  return mFirmwareLocateDevicePath(Protocol, DevicePath, Device);
}

// Calls hook 0x10021 phase 1 with LocateDevicePath counted: every row of a connect list that
// is processed starts with it, so none means the list was left unconnected.
UINTN ConnectHookLocates(const PLATFORM_HOOK_PROTOCOL &Hook) {
  const EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  mFirmwareLocateDevicePath = gBS->LocateDevicePath;
  gBS->LocateDevicePath = CountingLocateDevicePath;
  gBS->RestoreTPL(Tpl);
  mLocateDevicePathCalls = 0;
  CheckEqual(kWhere, u"hook 0x10021 phase 1 result", 1, Hook.Notify(kConnectHook, 1, nullptr, 0));
  const UINTN Calls = mLocateDevicePathCalls;
  const EFI_TPL Again = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->LocateDevicePath = mFirmwareLocateDevicePath;
  gBS->RestoreTPL(Again);
  return Calls;
}

}  // namespace

VOID RunS4FastPathCases() {
  VOID *Protocol = nullptr;
  if (!CheckSuccess(kWhere, u"the firmware's EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL",
                    gBS->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, &Protocol))) {
    return;
  }
  const bool NoLegacyBios = EFI_ERROR(gBS->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, &Protocol));
  if (!CheckReported(kWhere, u"no legacy BIOS protocol", NoLegacyBios, u"absent", u"present")) return;

  VOID *Original = CurrentHobList();
  if (!CheckNotNull(kWhere, u"the HOB list", Original)) return;
  VOID *S4List = CopyHobListWithBootMode(static_cast<const UINT8 *>(Original), kBootOnS4Resume);
  if (!CheckNotNull(kWhere, u"the S4 resume HOB list", S4List)) return;
  if (!CheckSuccess(kWhere, u"installing the S4 resume HOB list", gBS->InstallConfigurationTable(&gEfiHobListGuid, S4List))) return;
  const PLATFORM_HOOK_PROTOCOL *Hook = StartInstance();
  gBS->InstallConfigurationTable(&gEfiHobListGuid, Original);
  if (Hook == nullptr) return;

  SavedBootOrder Saved = {};
  if (CheckSuccess(kWhere, u"installing the WMA support stand-in",
                   gBS->InstallProtocolInterface(&mWmaHandle, &gWmaSupportProtocolGuid, EFI_NATIVE_INTERFACE, &mWmaSupport)) &&
      PutWmaSupportRecord() && PutBootOption(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi") && PutBootOrderFirst(&Saved)) {
    CheckEqualDecimal(kWhere, u"LocateDevicePath calls with the Windows Boot Manager first (fast path)", 0,
                      ConnectHookLocates(*Hook));
    // The comparison is exact: the same file in upper case is another file.
    if (PutBootOption(u"\\EFI\\MICROSOFT\\BOOT\\BOOTMGFW.EFI")) {
      const UINTN Calls = ConnectHookLocates(*Hook);
      CheckReported(kWhere, u"LocateDevicePath calls with another file name first (no fast path)", Calls >= 3,
                    u"one or more per row of the list", u"fewer");
    }
  }
  PutBack(Saved);
}

}  // namespace hook_harness
