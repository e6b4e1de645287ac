// The digest comparison: the digest the signature yielded against the expected digest of the
// secure-flash policy, compared on a local copy that is cleared afterwards.
#include "lib/firmware_helpers.h"
#include "secure_flash/capsule_authentication.h"
#include "secure_flash/capsule_location.h"
#include "secure_flash/secure_flash_policy.h"

EFI_STATUS VerifyCapsuleDigest() {
  if (!IsDigestCheckRequired()) return EFI_SUCCESS;
  MORVAT_SECURE_FLASH_POLICY Policy;
  if (EFI_ERROR(ReadSecureFlashPolicy(&Policy))) return EFI_SUCCESS;
  if (Policy.ExpectedDigestValid == 0) {
    ZeroMem(&Policy, sizeof(Policy));
    return EFI_SECURITY_VIOLATION;
  }
  UINT8 Expected[CAPSULE_DIGEST_SIZE];
  CopyMem(Expected, Policy.ExpectedDigest, sizeof(Expected));
  ZeroMem(&Policy, sizeof(Policy));
  const bool Equal = CompareMem(Expected, mCapsuleDigest, sizeof(Expected)) == 0;
  ZeroMem(Expected, sizeof(Expected));
  return Equal ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}
