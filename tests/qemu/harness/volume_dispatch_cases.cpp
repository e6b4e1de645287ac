// The driver as a platform ships it: PlatformHookDxe.fv handed to the DXE core with the DXE
// services' ProcessFirmwareVolume and started by its dispatcher (Dispatch), not by the harness.
// The harness checks that the firmware itself loaded the driver from the volume's file, that
// the driver came up through its start-up notifications when the callback registry and the
// variable-write protocol arrived after it, and that a second volume whose dependency
// expression cannot be met is left alone. The hook cases then run on this instance.
//
// At this point of the boot every architectural protocol is long installed. The registry is
// the harness's own, so it simply comes later. The variable-write protocol is the firmware's:
// the harness takes it off its handle before the dispatch and installs it again afterwards,
// and puts a platform flags HOB asking for LastMemoryMapInfomation to be discarded into a copy
// of the HOB list, so that the driver's start-up must leave the deletion to its notification.
#include "boot_manager_callback.h"
#include "cases.h"
#include "checks.h"
#include "console.h"
#include "core/platform_variables.h"
#include "fake_registry.h"
#include "firmware_images.h"
#include "harness.h"
#include "own_file.h"
#include "platform_guids.h"
#include "tests/qemu/flash_probe/hob_list_with_flags.h"
#include "uefi/device_path.h"
#include "uefi/hob.h"
#include "uefi/loaded_image.h"

namespace hook_harness {
namespace {
constexpr const CHAR16 *kWhere = u"volume dispatch";
constexpr const CHAR16 *kDriverVolumeFile = u"\\PlatformHookDxe.fv";
constexpr const CHAR16 *kUnmetVolumeFile = u"\\PlatformHookDxeUnmet.fv";

// The names the build gave the files and volumes (cmake/driver_volume.cmake and this folder's
// CMakeLists.txt), and the protocol the second volume's dependency expression waits for.
constexpr EFI_GUID kDriverFileGuid = DRIVER_FILE_GUID;
constexpr EFI_GUID kDriverVolumeGuid = DRIVER_VOLUME_GUID;
constexpr EFI_GUID kUnmetFileGuid = UNMET_FILE_GUID;
constexpr EFI_GUID kNeverInstalledGuid = NEVER_INSTALLED_GUID;

// ---- What arrives after the driver --------------------------------------------------------
constinit EFI_HANDLE mVariableWriteHandle = nullptr;
constinit VOID *mVariableWriteInterface = nullptr;
constinit VOID *mFirmwareHobList = nullptr;

// Takes the firmware's variable-write protocol off its handle.
bool WithdrawVariableWrite() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (!CheckSuccess(kWhere, u"locating the variable-write protocol",
                    gBS->LocateHandleBuffer(ByProtocol, &gEfiVariableWriteArchProtocolGuid, nullptr, &Count, &Handles))) {
    return false;
  }
  mVariableWriteHandle = Handles[0];
  gBS->FreePool(Handles);
  if (!CheckEqualDecimal(kWhere, u"handles with the variable-write protocol", 1, Count)) return false;
  gBS->HandleProtocol(mVariableWriteHandle, &gEfiVariableWriteArchProtocolGuid, &mVariableWriteInterface);
  return CheckSuccess(kWhere, u"taking the variable-write protocol off its handle",
                      gBS->UninstallProtocolInterface(mVariableWriteHandle, &gEfiVariableWriteArchProtocolGuid,
                                                      mVariableWriteInterface)) &&
         CheckEqualDecimal(kWhere, u"handles with the variable-write protocol once taken off", 0,
                           HandlesWith(gEfiVariableWriteArchProtocolGuid));
}

// Installs it again, on a new handle: the last protocol leaving a handle removes the handle.
bool RestoreVariableWrite() {
  EFI_HANDLE Handle = nullptr;
  return CheckSuccess(kWhere, u"installing the variable-write protocol again",
                      gBS->InstallProtocolInterface(&Handle, &gEfiVariableWriteArchProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    mVariableWriteInterface));
}

// A copy of the firmware's HOB list with a platform flags HOB asking for the discard before its
// end, installed as the HOB list (the driver keeps the one it finds at start-up).
bool InstallHobListAskingForDiscard() {
  for (UINTN I = 0; I < gST->NumberOfTableEntries; ++I) {
    if (GuidEqual(gST->ConfigurationTable[I].VendorGuid, gEfiHobListGuid)) mFirmwareHobList = gST->ConfigurationTable[I].VendorTable;
  }
  if (!CheckNotNull(kWhere, u"the firmware's HOB list", mFirmwareHobList)) return false;
  const UINT8 *Original = static_cast<const UINT8 *>(mFirmwareHobList);
  const UINTN End = hob_list_with_flags::LengthBeforeEnd(Original);
  if (End == 0) {
    return CheckReported(kWhere, u"the firmware's HOB list", false, u"HOBs of 8 bytes or more within 1 MiB",
                         u"a shorter one or a longer list");
  }
  VOID *Memory = nullptr;
  if (!CheckSuccess(kWhere, u"AllocatePool for the HOB list copy",
                    gBS->AllocatePool(EfiBootServicesData, hob_list_with_flags::CopySize(End), &Memory))) {
    return false;
  }
  UINT8 *List = static_cast<UINT8 *>(Memory);
  hob_list_with_flags::WriteCopy(gBS, Original, End, List);
  return CheckSuccess(kWhere, u"installing the HOB list copy", gBS->InstallConfigurationTable(&gEfiHobListGuid, List));
}

// ---- The volumes ---------------------------------------------------------------------------
constinit DXE_SERVICES *mDxeServices = nullptr;

bool HandOver(const CHAR16 *FileName, EFI_HANDLE *VolumeHandle) {
  OwnFile Volume = {};
  TextLine What;
  What.Append(u"reading ").Append(FileName);
  if (!CheckSuccess(kWhere, What.Text(), ReadOwnFile(FileName, &Volume))) return false;
  TextLine Process;
  Process.Append(u"ProcessFirmwareVolume of ").Append(FileName);
  return CheckSuccess(kWhere, Process.Text(), mDxeServices->ProcessFirmwareVolume(Volume.Bytes, Volume.Size, VolumeHandle));
}

// The image the DXE core started from the driver's volume: its file, its device, that the
// hook protocol lies inside it, and its full device path.
EFI_HANDLE CheckDispatchedImage(EFI_HANDLE VolumeHandle) {
  const EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  const EFI_HANDLE Handle = ImageOfFile(kDriverFileGuid, &Image);
  if (!CheckNotNull(kWhere, u"an image loaded from the driver's file", Handle)) return nullptr;
  CheckEqual(kWhere, u"the image's device is the volume's handle", reinterpret_cast<UINT64>(VolumeHandle),
             reinterpret_cast<UINT64>(Image->DeviceHandle));
  CheckEqualDecimal(kWhere, u"the image's code memory type", EfiBootServicesCode, Image->ImageCodeType);
  CheckHookInterfaceInside(kWhere, Image);
  const EFI_DEVICE_PATH_PROTOCOL *Path = CheckedLoadedImagePath(kWhere, Handle);
  if (Path == nullptr) return Handle;
  bool NamesVolume = false, EndsInFile = false;
  ForEachNode(Path, [&](const EFI_DEVICE_PATH_PROTOCOL *Node) {
    NamesVolume = NamesVolume || IsPiwgNode(Node, MEDIA_PIWG_FW_VOL_DP, kDriverVolumeGuid);
    EndsInFile = IsPiwgNode(Node, MEDIA_PIWG_FW_FILE_DP, kDriverFileGuid);
  });
  TextLine Line;
  Line.Append(u"volume dispatch: the DXE core started ");
  AppendPath(Line, Path);
  PrintLine(Line.Text());
  CheckReported(kWhere, u"the loaded-image device path", NamesVolume && EndsInFile,
                u"the volume's name and then the driver's file", Line.Text());
  return Handle;
}

// With variable writes withdrawn and no registry: the volumes handed over, Dispatch, the
// image checked, then the registry installed. The driver's image, or NULL when it did not start.
EFI_HANDLE DispatchBeforeTheRegistryAndVariableWrites() {
  // The unmet volume first: the dispatch that starts the driver passes it over too.
  EFI_HANDLE UnmetVolume = nullptr, DriverVolume = nullptr;
  if (!HandOver(kUnmetVolumeFile, &UnmetVolume) || !HandOver(kDriverVolumeFile, &DriverVolume)) return nullptr;
  CheckEqualDecimal(kWhere, u"hook protocols before Dispatch", 0, HandlesWith(gPlatformHookProtocolGuid));
  const EFI_STATUS Dispatched = mDxeServices->Dispatch();
  TextLine Line;
  Line.Append(u"volume dispatch: Dispatch() = ").AppendHex(Dispatched);
  PrintLine(Line.Text());
  CheckSuccess(kWhere, u"Dispatch", Dispatched);
  if (!CheckEqualDecimal(kWhere, u"hook protocols after Dispatch", 1, HandlesWith(gPlatformHookProtocolGuid))) return nullptr;
  const EFI_HANDLE DriverImage = CheckDispatchedImage(DriverVolume);
  CheckReported(kWhere, u"LastMemoryMapInfomation after start-up without variable writes", LastMemoryMapInfoPresent(),
                u"still there", u"deleted");
  if (!CheckSuccess(kWhere, u"installing the callback registry", InstallFakeRegistry())) return nullptr;
  if (CheckEqualDecimal(kWhere, u"Id 6 registrations once the registry is installed", 1,
                        RegistrationCountForId(BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE))) {
    PrintLine(u"volume dispatch: the registry installed after the driver got the Id 6 registration");
  }
  return DriverImage;
}
}  // namespace

const PLATFORM_HOOK_PROTOCOL *DispatchDriverFromVolume() {
  VOID *DxeServices = nullptr;
  for (UINTN I = 0; I < gST->NumberOfTableEntries; ++I) {
    if (GuidEqual(gST->ConfigurationTable[I].VendorGuid, gEfiDxeServicesTableGuid)) DxeServices = gST->ConfigurationTable[I].VendorTable;
  }
  mDxeServices = static_cast<DXE_SERVICES *>(DxeServices);
  if (!CheckNotNull(kWhere, u"the DXE services table", mDxeServices)) return nullptr;
  CheckEqualDecimal(kWhere, u"hook protocols before the dispatch", 0, HandlesWith(gPlatformHookProtocolGuid));
  CheckEqualDecimal(kWhere, u"callback registries before the dispatch", 0, HandlesWith(gBootManagerCallbackProtocolGuid));
  CheckEqualDecimal(kWhere, u"the protocol the second volume waits for", 0, HandlesWith(kNeverInstalledGuid));

  // What the driver's start-up is to find missing.
  const UINT8 Record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  if (!CheckSuccess(kWhere, u"SetVariable LastMemoryMapInfomation",
                    gRT->SetVariable(kLastMemoryMapInfoName, &gPlatformVariableGuid, VARIABLE_ATTRIBUTES_NV_BS,
                                     sizeof(Record), Record)) ||
      !InstallHobListAskingForDiscard()) {
    return nullptr;
  }
  EFI_HANDLE DriverImage = nullptr;
  if (WithdrawVariableWrite()) {
    DriverImage = DispatchBeforeTheRegistryAndVariableWrites();
    // Variable writes come back whatever happened: the rest of the boot needs them.
    if (RestoreVariableWrite() && DriverImage != nullptr &&
        CheckReported(kWhere, u"LastMemoryMapInfomation once variable writes are there", !LastMemoryMapInfoPresent(),
                      u"deleted", u"still there")) {
      PrintLine(u"volume dispatch: variable writes installed after the driver got LastMemoryMapInfomation deleted");
    }
  }
  gBS->InstallConfigurationTable(&gEfiHobListGuid, mFirmwareHobList);
  if (DriverImage == nullptr) return nullptr;

  // With everything else there, the second volume's driver still waits for its protocol.
  const EFI_STATUS Again = mDxeServices->Dispatch();
  const EFI_LOADED_IMAGE_PROTOCOL *Unmet = nullptr;
  const bool Left = CheckEqual(kWhere, u"images loaded from the unmet volume's file", 0,
                               reinterpret_cast<UINT64>(ImageOfFile(kUnmetFileGuid, &Unmet)));
  CheckEqualDecimal(kWhere, u"hook protocols after a second Dispatch", 1, HandlesWith(gPlatformHookProtocolGuid));
  TextLine Second;
  Second.Append(u"volume dispatch: a second Dispatch() = ").AppendHex(Again);
  if (Left) Second.Append(u", PlatformHookDxeUnmet.fv left undispatched");
  PrintLine(Second.Text());
  return CheckStartup(DriverImage);
}

}  // namespace hook_harness
