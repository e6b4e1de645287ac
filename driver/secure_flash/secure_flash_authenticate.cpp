// SecureFlashAuthenticate, hook 0x10015 phase 1: the whole decision on an update capsule.
//
// Nothing is done when CapsuleUpdateDataHDD exists or the boot is not a flash-update boot.
// Otherwise the capsule is located and must pass, in order:
//   1. the roll-back rule      (CheckRollback: MorvatSecurityConfig must be readable),
//   2. the flags test          (CheckImageFlags: the policy's required flags are present),
//   3. the digest comparison   (VerifyCapsuleDigest: when the platform state requires it).
// The first test that refuses ends the boot through SecureFlashFail; passing all three returns
// EFI_SUCCESS and the boot manager goes on with the update.
#include "core/platform_variables.h"
#include "lib/firmware_helpers.h"
#include "secure_flash/capsule_authentication.h"
#include "secure_flash/capsule_location.h"
#include "secure_flash/secure_flash.h"
#include "uefi/hob.h"

namespace {
// Whether CapsuleUpdateDataHDD exists, by a size probe with no buffer; *Status is the probe's.
bool CapsuleUpdateDataHddExists(EFI_STATUS *Status) {
  UINTN Size = 0;
  *Status = gRT->GetVariable(kCapsuleUpdateDataHddName, &EFI_CAPSULE_VENDOR_GUID, nullptr, &Size, nullptr);
  return *Status == EFI_SUCCESS || *Status == EFI_BUFFER_TOO_SMALL;
}
}  // namespace

EFI_STATUS EFIAPI SecureFlashAuthenticate(UINT32, UINT32, VOID *, UINT32) {
  const UINT32 BootMode = GetBootMode();
  EFI_STATUS ProbeStatus;
  if (CapsuleUpdateDataHddExists(&ProbeStatus)) return EFI_SUCCESS;
  if (BootMode != BOOT_ON_FLASH_UPDATE) return ProbeStatus;

  LocateCapsuleImage();
  if (EFI_ERROR(CheckRollback())) SecureFlashFail();
  if (EFI_ERROR(CheckImageFlags())) SecureFlashFail();
  if (EFI_ERROR(VerifyCapsuleDigest())) SecureFlashFail();
  return EFI_SUCCESS;
}
