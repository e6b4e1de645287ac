// Flash-update boots in the virtual machine. The firmware has no capsule and no flash-update
// boot mode of its own, so the harness makes both: a copy of the HOB list whose PHIT HOB says
// BOOT_ON_FLASH_UPDATE and which ends with a capsule HOB for a capsule built here, installed as
// the HOB list before a second instance of the driver starts (so that its HOB-list cache holds
// the copy); stand-ins for the signature service, which yields the SHA-256 of the capsule's
// BIOS image as a genuine signature would, and for the platform state kinds A and B; and the
// security variables in the firmware's variable store. An accepted capsule lets hook 0x10015
// return (the driver has hashed the image and found the digest the signature named); the
// refused one, run last, must show the message and power the machine off: a capsule whose
// digest differs, or one whose genuine file is marked deleted and followed by a forged file of
// the same name, which a firmware-file-system reader takes instead.
#include "capsule_image.h"
#include "capsule_signature.h"
#include "capsule_test_image.h"
#include "cases.h"
#include "checks.h"
#include "console.h"
#include "core/platform_variables.h"
#include "driver_loader.h"
#include "harness.h"
#include "hook_call.h"
#include "platform_guids.h"
#include "platform_state.h"
#include "uefi/capsule.h"
#include "uefi/firmware_volume.h"
#include "uefi/hob.h"

namespace hook_harness {
namespace {
constexpr const CHAR16 *kWhere = u"capsule";
constexpr UINT32 kCapsuleHook = 0x10015;

// The capsule: a 32-byte capsule header, an FFS2 volume of erase polarity 1 with the
// signed-content extension and one file, the BIOS image of capsule_test_image.h (zeros and a
// record saying version 53 'W' with image flags 0x1); or two such files, the first deleted,
// the second with other image bytes.
constexpr UINTN kCapsuleHeaderSize = 32;
constexpr UINTN kVolumeHeaderLength = 0x48;
constexpr UINTN kExtensionSize = 592;
constexpr UINTN kFirstFile = (kVolumeHeaderLength + kExtensionSize + 7) & ~static_cast<UINTN>(7);
constexpr UINTN kImageSize = kTestImageSize;
constexpr UINTN kFileSize = sizeof(EFI_FFS_FILE_HEADER) + kImageSize;
static_assert(kFileSize <= 0xFFFFFF && kFileSize % 8 == 0, "the BIOS image file fits a 24-bit size and ends aligned");
constexpr UINTN CapsuleSize(UINTN Files) { return kCapsuleHeaderSize + kFirstFile + Files * kFileSize; }
// State bits as stored under erase polarity 1: inverted.
constexpr UINT8 kValidFile = static_cast<UINT8>(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));
constexpr UINT8 kDeletedFile = static_cast<UINT8>(kValidFile & ~EFI_FILE_DELETED);

VOID PutGuid(UINT8 *At, const EFI_GUID &Guid) {
  const UINT8 *G = reinterpret_cast<const UINT8 *>(&Guid);
  for (UINTN I = 0; I < sizeof(EFI_GUID); ++I) At[I] = G[I];
}
VOID Put64(UINT8 *At, UINT64 Value) {
  WriteUnaligned32(At, static_cast<UINT32>(Value));
  WriteUnaligned32(At + 4, static_cast<UINT32>(Value >> 32));
}

// The BIOS image file at File, in State, its image all zero but the record (and a first byte
// of Forged, for a forged image).
VOID PutImageFile(UINT8 *File, UINT8 State, UINT8 Forged) {
  PutGuid(File, gCapsuleBiosImageFileGuid);
  File[offsetof(EFI_FFS_FILE_HEADER, Size)] = static_cast<UINT8>(kFileSize);
  File[offsetof(EFI_FFS_FILE_HEADER, Size) + 1] = static_cast<UINT8>(kFileSize >> 8);
  File[offsetof(EFI_FFS_FILE_HEADER, Size) + 2] = static_cast<UINT8>(kFileSize >> 16);
  File[offsetof(EFI_FFS_FILE_HEADER, State)] = State;
  UINT8 *Image = File + sizeof(EFI_FFS_FILE_HEADER);
  Image[0] = Forged;
  UINT8 *Record = Image + CAPSULE_IMAGE_INFO_OFFSET;
  Record[offsetof(CAPSULE_IMAGE_INFO, VersionHigh)] = kTestImageVersionHigh;
  Record[offsetof(CAPSULE_IMAGE_INFO, VersionLow)] = kTestImageVersionLow;
  Record[offsetof(CAPSULE_IMAGE_INFO, ReleaseLetter)] = kTestImageReleaseLetter;
  WriteUnaligned32(Record + offsetof(CAPSULE_IMAGE_INFO, ImageFlags), kTestImageFlags);
}

// The genuine capsule, or (DeletedGenuine) the genuine file marked deleted and a forged one
// after it.
UINT8 *BuildCapsule(bool DeletedGenuine) {
  const UINTN Size = CapsuleSize(DeletedGenuine ? 2 : 1);
  VOID *Memory = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Memory))) return nullptr;
  UINT8 *C = static_cast<UINT8 *>(Memory);
  gBS->SetMem(C, Size, 0);
  WriteUnaligned32(C + offsetof(EFI_CAPSULE_HEADER, HeaderSize), kCapsuleHeaderSize);
  WriteUnaligned32(C + offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize), Size);

  UINT8 *Fv = C + kCapsuleHeaderSize;
  PutGuid(Fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid), EFI_FIRMWARE_FILE_SYSTEM2_GUID);
  Put64(Fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), Size - kCapsuleHeaderSize);
  WriteUnaligned32(Fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature), EFI_FVH_SIGNATURE);
  WriteUnaligned32(Fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes), EFI_FVB2_ERASE_POLARITY);
  WriteUnaligned16(Fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), kVolumeHeaderLength);
  WriteUnaligned16(Fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset), kVolumeHeaderLength);

  UINT8 *Ext = Fv + kVolumeHeaderLength;
  WriteUnaligned32(Ext + 16, kExtensionSize);  // ExtHeaderSize
  WriteUnaligned16(Ext + 20, kExtensionSize - 20);
  WriteUnaligned16(Ext + 22, EFI_FV_EXT_TYPE_GUID_TYPE);
  PutGuid(Ext + 24, EFI_FIRMWARE_CONTENTS_SIGNED_GUID);
  WriteUnaligned32(Ext + 40, kExtensionSize - 40);
  WriteUnaligned16(Ext + 44, 0x0200);
  WriteUnaligned16(Ext + 46, WIN_CERT_TYPE_EFI_GUID);
  PutGuid(Ext + 48, EFI_CERT_TYPE_RSA2048_SHA256_GUID);
  PutGuid(Ext + 64, EFI_HASH_ALGORITHM_SHA256_GUID);
  for (UINTN I = 0; I < RSA2048_SIGNATURE_SIZE; ++I) Ext[336 + I] = static_cast<UINT8>(I);

  PutImageFile(Fv + kFirstFile, DeletedGenuine ? kDeletedFile : kValidFile, 0);
  if (DeletedGenuine) PutImageFile(Fv + kFirstFile + kFileSize, kValidFile, 0x01);
  return C;
}

// The capsule HOB of the flash-update HOB list, which a later case points at another capsule.
constinit UINT8 *mCapsuleHob = nullptr;

// A copy of the firmware's HOB list with boot mode 0x12 and a capsule HOB before its end.
VOID *FlashUpdateHobList(const UINT8 *Capsule) {
  const UINT8 *Original = nullptr;
  for (UINTN I = 0; I < gST->NumberOfTableEntries; ++I) {
    if (GuidEqual(gST->ConfigurationTable[I].VendorGuid, gEfiHobListGuid)) {
      Original = static_cast<const UINT8 *>(gST->ConfigurationTable[I].VendorTable);
    }
  }
  if (Original == nullptr) return nullptr;
  UINTN End = 0;
  while (ReadUnaligned16(Original + End) != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    const UINT16 Length = ReadUnaligned16(Original + End + 2);
    if (Length < HOB_HEADER_SIZE) return nullptr;
    End += Length;
  }
  VOID *Memory = nullptr;
  const UINTN Size = End + sizeof(EFI_HOB_UEFI_CAPSULE) + HOB_HEADER_SIZE;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Memory))) return nullptr;
  UINT8 *List = static_cast<UINT8 *>(Memory);
  gBS->CopyMem(List, const_cast<UINT8 *>(Original), End);
  WriteUnaligned32(List + PHIT_BOOT_MODE_OFFSET, BOOT_ON_FLASH_UPDATE);
  UINT8 *Hob = List + End;
  gBS->SetMem(Hob, sizeof(EFI_HOB_UEFI_CAPSULE), 0);
  WriteUnaligned16(Hob, EFI_HOB_TYPE_UEFI_CAPSULE);
  WriteUnaligned16(Hob + 2, sizeof(EFI_HOB_UEFI_CAPSULE));
  Put64(Hob + offsetof(EFI_HOB_UEFI_CAPSULE, BaseAddress), reinterpret_cast<UINT64>(Capsule));
  Put64(Hob + offsetof(EFI_HOB_UEFI_CAPSULE, Length), CapsuleSize(1));
  mCapsuleHob = Hob;
  UINT8 *EndHob = Hob + sizeof(EFI_HOB_UEFI_CAPSULE);
  gBS->SetMem(EndHob, HOB_HEADER_SIZE, 0);
  WriteUnaligned16(EndHob, EFI_HOB_TYPE_END_OF_HOB_LIST);
  WriteUnaligned16(EndHob + 2, HOB_HEADER_SIZE);
  constexpr UINTN kPhitEndOfHobList = 48;  // EfiEndOfHobList, kept consistent with the copy
  Put64(List + kPhitEndOfHobList, reinterpret_cast<UINT64>(EndHob));
  return List;
}

// ---- Stand-ins -----------------------------------------------------------------------------
constinit UINTN mSignatureCalls = 0;
constinit const UINT8 *mSignatureSeen = nullptr;
EFI_STATUS EFIAPI StandInRecoverDigest(CAPSULE_SIGNATURE_PROTOCOL *, const UINT8 *Signature, UINTN, UINT8 *Digest) {
  ++mSignatureCalls;
  mSignatureSeen = Signature;
  for (UINTN I = 0; I < CAPSULE_DIGEST_SIZE; ++I) Digest[I] = kTestImageDigest[I];
  return EFI_SUCCESS;
}
constinit CAPSULE_SIGNATURE_PROTOCOL mSignatureService = {StandInRecoverDigest};

struct StateStandIn {
  PLATFORM_STATE_PROTOCOL Protocol;
  UINT64 State;
};
EFI_STATUS EFIAPI StandInRefresh(PLATFORM_STATE_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI StandInGetState(PLATFORM_STATE_PROTOCOL *This, UINT32, VOID *State) {
  const UINT64 Value = reinterpret_cast<StateStandIn *>(This)->State;
  Put64(static_cast<UINT8 *>(State), Value);
  return EFI_SUCCESS;
}
constinit StateStandIn mKindA = {{gPlatformStateKindAGuid, nullptr, StandInGetState, {}, StandInRefresh}, 1};
constinit StateStandIn mKindB = {{gPlatformStateKindBGuid, nullptr, StandInGetState, {}, StandInRefresh}, 0};

bool InstallOnNewHandle(const EFI_GUID &Guid, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  return CheckSuccess(kWhere, u"installing a stand-in", gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface));
}

// MorvatSecurityConfig with the roll-back rule on; the policy requiring flag 0x1 and the image's
// digest, or that digest with every bit flipped.
bool SetSecurityVariables(bool FlipExpectedDigest) {
  UINT8 Config[SECURITY_CONFIG_SIZE] = {};
  Config[offsetof(MORVAT_SECURITY_CONFIG, RollbackPrevention)] = 1;
  UINT8 Policy[SECURE_FLASH_POLICY_SIZE] = {};
  WriteUnaligned32(Policy, 0x1);
  Policy[4] = 1;
  for (UINTN I = 0; I < CAPSULE_DIGEST_SIZE; ++I) {
    Policy[5 + I] = static_cast<UINT8>(FlipExpectedDigest ? kTestImageDigest[I] ^ 0xFF : kTestImageDigest[I]);
  }
  return CheckSuccess(kWhere, u"SetVariable MorvatSecurityConfig",
                      gRT->SetVariable(kSecurityConfigName, &gSecurityConfigVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT,
                                       sizeof(Config), Config)) &&
         CheckSuccess(kWhere, u"SetVariable MorvatSecureFlashSecurityPolicy",
                      gRT->SetVariable(kSecureFlashPolicyName, &gSecureFlashPolicyVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT,
                                       sizeof(Policy), Policy));
}

// Starts a second instance of the driver and returns its hook interface (the one that is not
// First), or NULL.
const PLATFORM_HOOK_PROTOCOL *StartFlashUpdateInstance(const PLATFORM_HOOK_PROTOCOL &First) {
  EFI_HANDLE Image = nullptr;
  if (!CheckSuccess(kWhere, u"LoadImage of the driver's second instance", LoadImageFromOwnDevice(u"\\PlatformHookDxe.efi", &Image))) {
    return nullptr;
  }
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  const EFI_STATUS Status = gBS->StartImage(Image, &ExitDataSize, &ExitData);
  if (ExitData != nullptr) gBS->FreePool(ExitData);
  if (!CheckSuccess(kWhere, u"StartImage of the second instance", Status)) return nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!CheckSuccess(kWhere, u"LocateHandleBuffer of the hook protocol",
                    gBS->LocateHandleBuffer(ByProtocol, &gPlatformHookProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  const PLATFORM_HOOK_PROTOCOL *Second = nullptr;
  for (UINTN I = 0; I < Count; ++I) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[I], &gPlatformHookProtocolGuid, &Interface)) && Interface != &First) {
      Second = static_cast<const PLATFORM_HOOK_PROTOCOL *>(Interface);
    }
  }
  gBS->FreePool(Handles);
  CheckNotNull(kWhere, u"the second instance's hook interface", Second);
  return Second;
}

constinit const PLATFORM_HOOK_PROTOCOL *mFlashUpdateHook = nullptr;
}  // namespace

VOID RunCapsuleCases(const PLATFORM_HOOK_PROTOCOL &Hook) {
  const UINT8 *Capsule = BuildCapsule(false);
  if (!CheckNotNull(kWhere, u"capsule memory", Capsule)) return;
  VOID *HobList = FlashUpdateHobList(Capsule);
  if (!CheckNotNull(kWhere, u"flash-update HOB list", HobList)) return;
  if (!CheckSuccess(kWhere, u"installing the flash-update HOB list", gBS->InstallConfigurationTable(&gEfiHobListGuid, HobList))) return;
  if (!InstallOnNewHandle(gCapsuleSignatureProtocolGuid, &mSignatureService) ||
      !InstallOnNewHandle(gPlatformStateProtocolGuid, &mKindA.Protocol) ||
      !InstallOnNewHandle(gPlatformStateProtocolGuid, &mKindB.Protocol) || !SetSecurityVariables(false)) {
    return;
  }
  mFlashUpdateHook = StartFlashUpdateInstance(Hook);
  if (mFlashUpdateHook == nullptr) return;

  // Accepted: newer, flag present, digest equal, and the image hashes to it. The hook returns
  // and the boot goes on.
  const HookCallOutcome Accepted = CallHookAt(*mFlashUpdateHook, kCapsuleHook, 1, TPL_APPLICATION);
  CheckEqual(kWhere, u"accepted capsule: hook result", 1, Accepted.Result);
  CheckEqualDecimal(kWhere, u"accepted capsule: signature service calls", 1, mSignatureCalls);
  CheckEqual(kWhere, u"accepted capsule: signature handed over",
             reinterpret_cast<UINT64>(Capsule + kCapsuleHeaderSize + kVolumeHeaderLength + 336),
             reinterpret_cast<UINT64>(mSignatureSeen));
}

VOID RunCapsuleRefusal(CapsuleRefusal Kind) {
  if (mFlashUpdateHook == nullptr) return;
  if (Kind == CapsuleRefusal::DigestDiffers) {
    if (!SetSecurityVariables(true)) return;
    PrintLine(u"capsule refusal: a capsule whose digest differs must show the failure message and power off");
  } else {
    // The signature still yields the genuine image's digest, which the policy expects; only
    // the forged file a reader takes does not hash to it.
    const UINT8 *Forged = BuildCapsule(true);
    if (!CheckNotNull(kWhere, u"capsule memory", Forged) || mCapsuleHob == nullptr) return;
    Put64(mCapsuleHob + offsetof(EFI_HOB_UEFI_CAPSULE, BaseAddress), reinterpret_cast<UINT64>(Forged));
    Put64(mCapsuleHob + offsetof(EFI_HOB_UEFI_CAPSULE, Length), CapsuleSize(2));
    PrintLine(u"capsule refusal: a forged BIOS file behind the genuine one, marked deleted, must show the failure message and power off");
  }
  CallHookAt(*mFlashUpdateHook, kCapsuleHook, 1, TPL_APPLICATION);
  PrintLine(u"FAIL capsule refusal: hook 0x10015 returned");
}

}  // namespace hook_harness
