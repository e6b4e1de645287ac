// The driver dispatched from the platform's flash image during the DXE phase, before the
// variable services, the boot manager and its callback registry exist: the start-up
// notifications run for real here. What the harness cannot see at boot-manager time, the probe
// put into the image just before the driver recorded (tests/qemu/flash_probe): that it ran
// first, whether variable writes and the registry were there when the driver installed its
// protocol. The probe also stands in for the platform's earlier phases with a platform flags
// HOB asking for LastMemoryMapInfomation to be discarded; the unmet image's boot, just before,
// left that variable in the store.
#include "flash_dispatch_cases.h"

#include "boot_manager_callback.h"
#include "cases.h"
#include "checks.h"
#include "console.h"
#include "core/platform_variables.h"
#include "fake_registry.h"
#include "firmware_images.h"
#include "firmware_volume2.h"
#include "harness.h"
#include "own_file.h"
#include "platform_guids.h"
#include "tests/qemu/flash_probe/flash_probe_record.h"

namespace hook_harness {
namespace {
constexpr const CHAR16 *kFlashRunMarker = u"\\FlashImageRun.txt";
constexpr const CHAR16 *kUnmetRunMarker = u"\\FlashImageUnmetRun.txt";
constexpr EFI_GUID kDriverFileGuid = DRIVER_FILE_GUID;
constexpr EFI_GUID kUnmetFileGuid = UNMET_FILE_GUID;
constexpr UINTN kGuidTextLength = 36;
constexpr UINT8 kFileTypeDriver = 0x07;

// The marker's GUID text (8-4-4-4-12, as mkffs prints it), the name of the volume the files
// were put into.
bool ReadVolumeName(const CHAR16 *Where, const CHAR16 *Marker, EFI_GUID *Name) {
  OwnFile File = {};
  if (!CheckSuccess(Where, u"reading the marker file", ReadOwnFile(Marker, &File))) return false;
  UINT8 Bytes[16] = {};
  UINTN Digits = 0;
  bool Ok = File.Size >= kGuidTextLength;
  for (UINTN I = 0; Ok && I < kGuidTextLength; ++I) {
    const UINT8 C = File.Bytes[I];
    if (I == 8 || I == 13 || I == 18 || I == 23) {
      Ok = C == '-';
      continue;
    }
    const int Value = C >= '0' && C <= '9' ? C - '0' : C >= 'A' && C <= 'F' ? C - 'A' + 10 : C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1;
    Ok = Value >= 0;
    if (Ok) Bytes[Digits / 2] = static_cast<UINT8>(Bytes[Digits / 2] << 4 | Value), ++Digits;
  }
  if (!CheckReported(Where, u"the marker file", Ok, u"a volume name GUID", u"other text")) return false;
  // The text's byte order is the registry form's: Data1, Data2 and Data3 are big-endian there.
  Name->Data1 = static_cast<UINT32>(Bytes[0]) << 24 | static_cast<UINT32>(Bytes[1]) << 16 | Bytes[2] << 8 | Bytes[3];
  Name->Data2 = static_cast<UINT16>(Bytes[4] << 8 | Bytes[5]);
  Name->Data3 = static_cast<UINT16>(Bytes[6] << 8 | Bytes[7]);
  for (UINTN I = 0; I < 8; ++I) Name->Data4[I] = Bytes[8 + I];
  return true;
}

VOID *CurrentHobList() {
  for (UINTN I = 0; I < gST->NumberOfTableEntries; ++I) {
    if (GuidEqual(gST->ConfigurationTable[I].VendorGuid, gEfiHobListGuid)) return gST->ConfigurationTable[I].VendorTable;
  }
  return nullptr;
}

// The volumes (by their FV2 protocol) holding a file named File, and the type of the last found.
UINTN VolumesHolding(const EFI_GUID &File, UINT8 *Type, EFI_HANDLE *Volume) {
  UINTN Count = 0, Found = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &Count, &Handles))) return 0;
  for (UINTN I = 0; I < Count; ++I) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiFirmwareVolume2ProtocolGuid, &Interface))) continue;
    const auto *Fv = static_cast<const EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Attributes = 0, Authentication = 0;
    if (EFI_ERROR(Fv->ReadFile(Fv, &File, &Buffer, &Size, Type, &Attributes, &Authentication))) continue;
    ++Found;
    *Volume = Handles[I];
  }
  gBS->FreePool(Handles);
  return Found;
}

// The volume's own device path names it: Fv(Name) and nothing else.
bool DevicePathIsVolume(EFI_HANDLE Volume, const EFI_GUID &Name) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Volume, &gEfiDevicePathProtocolGuid, &Interface))) return false;
  UINTN Nodes = 0;
  bool Named = false;
  const bool Ended = ForEachNode(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface), [&](const EFI_DEVICE_PATH_PROTOCOL *Node) {
    ++Nodes;
    Named = IsPiwgNode(Node, MEDIA_PIWG_FW_VOL_DP, Name);
  });
  return Ended && Nodes == 1 && Named;
}

const flash_probe::FLASH_PROBE_RECORD *ProbeRecord(const CHAR16 *Where) {
  VOID *Interface = nullptr;
  if (!CheckSuccess(Where, u"LocateProtocol of the flash probe's record",
                    gBS->LocateProtocol(&flash_probe::gFlashProbeProtocolGuid, nullptr, &Interface))) {
    return nullptr;
  }
  const auto *Record = static_cast<const flash_probe::FLASH_PROBE_RECORD *>(Interface);
  if (!CheckEqual(Where, u"the probe record's signature", flash_probe::kFlashProbeSignature, Record->Signature)) return nullptr;
  TextLine Line;
  Line.Append(u"flash dispatch: probe: hook protocol before it ").AppendDec(Record->HookBeforeProbe)
      .Append(u", installations ").AppendDec(Record->HookInstalls)
      .Append(u", variable writes at the probe's start ").AppendDec(Record->VariableWriteAtProbeStart)
      .Append(u" and at the driver's ").AppendDec(Record->VariableWriteAtHookInstall)
      .Append(u", registry then ").AppendDec(Record->RegistryAtHookInstall)
      .Append(u", variable writes installed after it ").AppendDec(Record->VariableWriteAfterHook);
  PrintLine(Line.Text());
  return Record;
}

// The image the DXE core loaded from the driver's file in the named volume, its memory, its
// device path; the image handle, or NULL.
EFI_HANDLE CheckFlashImage(const CHAR16 *Where, const EFI_GUID &VolumeName) {
  const EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  const EFI_HANDLE Handle = ImageOfFile(kDriverFileGuid, &Image);
  if (!CheckNotNull(Where, u"an image loaded from the driver's file", Handle)) return nullptr;
  CheckEqualDecimal(Where, u"the image's code memory type", EfiBootServicesCode, Image->ImageCodeType);
  UINT8 Type = 0;
  EFI_HANDLE Volume = nullptr;
  CheckEqualDecimal(Where, u"flash volumes holding the driver's file", 1, VolumesHolding(kDriverFileGuid, &Type, &Volume));
  CheckEqual(Where, u"the image's device is the flash volume holding the file", reinterpret_cast<UINT64>(Volume),
             reinterpret_cast<UINT64>(Image->DeviceHandle));
  CheckReported(Where, u"that volume's device path", DevicePathIsVolume(Volume, VolumeName),
                u"Fv() of the volume mkffs inserted into", u"another");
  CheckHookInterfaceInside(Where, Image);
  const EFI_DEVICE_PATH_PROTOCOL *Path = CheckedLoadedImagePath(Where, Handle);
  if (Path == nullptr) return Handle;
  UINTN Nodes = 0;
  bool VolumeFirst = false, FileSecond = false;
  ForEachNode(Path, [&](const EFI_DEVICE_PATH_PROTOCOL *Node) {
    if (Nodes == 0) VolumeFirst = IsPiwgNode(Node, MEDIA_PIWG_FW_VOL_DP, VolumeName);
    if (Nodes == 1) FileSecond = IsPiwgNode(Node, MEDIA_PIWG_FW_FILE_DP, kDriverFileGuid);
    ++Nodes;
  });
  TextLine Line;
  Line.Append(u"flash dispatch: the DXE core started ");
  AppendPath(Line, Path);
  PrintLine(Line.Text());
  CheckReported(Where, u"the loaded-image device path", Nodes == 2 && VolumeFirst && FileSecond,
                u"Fv(the DXE volume)/FvFile(the driver)", Line.Text());
  return Handle;
}
}  // namespace

bool IsFlashImageRun() { return OwnFileExists(kFlashRunMarker); }
bool IsFlashImageUnmetRun() { return OwnFileExists(kUnmetRunMarker); }

const PLATFORM_HOOK_PROTOCOL *CheckDriverStartedFromFlash() {
  constexpr const CHAR16 *kWhere = u"flash dispatch";
  // Nothing loaded yet: whatever is there the firmware started.
  if (!CheckEqualDecimal(kWhere, u"hook protocols when the harness starts", 1, HandlesWith(gPlatformHookProtocolGuid))) {
    return nullptr;
  }
  CheckEqualDecimal(kWhere, u"callback registries when the harness starts", 0, HandlesWith(gBootManagerCallbackProtocolGuid));
  EFI_GUID VolumeName;
  const flash_probe::FLASH_PROBE_RECORD *Probe = ProbeRecord(kWhere);
  if (!ReadVolumeName(kWhere, kFlashRunMarker, &VolumeName) || Probe == nullptr) return nullptr;
  const EFI_HANDLE DriverImage = CheckFlashImage(kWhere, VolumeName);
  if (DriverImage == nullptr) return nullptr;

  // Start-up ran after the probe, once, with neither variable writes nor the registry there.
  CheckEqualDecimal(kWhere, u"the hook protocol when the probe started", 0, Probe->HookBeforeProbe);
  CheckEqualDecimal(kWhere, u"hook protocol installations the probe saw", 1, Probe->HookInstalls);
  CheckEqualDecimal(kWhere, u"the callback registry when the driver started", 0, Probe->RegistryAtHookInstall);
  CheckEqualDecimal(kWhere, u"variable writes when the driver started", 0, Probe->VariableWriteAtHookInstall);
  CheckEqualDecimal(kWhere, u"variable-write installations after the driver started", 1, Probe->VariableWriteAfterHook);

  // The deletion the platform flags HOB asked for: start-up could not make it without variable
  // writes, so the retry did once they came.
  if (CheckNotNull(kWhere, u"the probe's HOB list with the platform flags HOB", Probe->HobListWithFlags) &&
      CheckReported(kWhere, u"LastMemoryMapInfomation, left by the boot before", !LastMemoryMapInfoPresent(),
                    u"deleted during the DXE phase", u"still there")) {
    PrintLine(u"flash dispatch: variable writes arrived after the driver, and its retry deleted LastMemoryMapInfomation");
  }
  // From here on the firmware's own HOB list, which the cases read as the driver's start-up did.
  CheckEqual(kWhere, u"the HOB list now", reinterpret_cast<UINT64>(Probe->HobListWithFlags),
             reinterpret_cast<UINT64>(CurrentHobList()));
  CheckSuccess(kWhere, u"putting the firmware's HOB list back",
               gBS->InstallConfigurationTable(&gEfiHobListGuid, Probe->FirmwareHobList));

  if (!CheckSuccess(kWhere, u"installing the callback registry", InstallFakeRegistry())) return nullptr;
  if (CheckEqualDecimal(kWhere, u"Id 6 registrations once the registry is installed", 1,
                        RegistrationCountForId(BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE))) {
    PrintLine(u"flash dispatch: the registry installed at boot-manager time got the Id 6 registration armed during DXE");
  }
  return CheckStartup(DriverImage);
}

VOID RunUnmetFlashImageCases() {
  constexpr const CHAR16 *kWhere = u"flash dispatch, unmet";
  EFI_GUID VolumeName;
  if (!ReadVolumeName(kWhere, kUnmetRunMarker, &VolumeName)) return;
  CheckEqualDecimal(kWhere, u"hook protocols", 0, HandlesWith(gPlatformHookProtocolGuid));
  const EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  CheckEqual(kWhere, u"images loaded from the unmet file", 0, reinterpret_cast<UINT64>(ImageOfFile(kUnmetFileGuid, &Image)));
  UINT8 Type = 0;
  EFI_HANDLE Volume = nullptr;
  if (CheckEqualDecimal(kWhere, u"flash volumes holding the unmet file", 1, VolumesHolding(kUnmetFileGuid, &Type, &Volume))) {
    CheckEqual(kWhere, u"the unmet file's type", kFileTypeDriver, Type);
    if (CheckReported(kWhere, u"its volume's device path", DevicePathIsVolume(Volume, VolumeName),
                      u"Fv() of the volume mkffs inserted into", u"another")) {
      PrintLine(u"flash dispatch: the DXE volume holds PlatformHookDxeUnmet, and the DXE core left it undispatched");
    }
  }
  const UINT8 Record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CheckSuccess(kWhere, u"SetVariable LastMemoryMapInfomation for the next boot",
               gRT->SetVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid, VARIABLE_ATTRIBUTES_NV_BS, sizeof(Record), Record));
  CheckReported(kWhere, u"LastMemoryMapInfomation", LastMemoryMapInfoPresent(), u"stored", u"absent");
}

}  // namespace hook_harness
