/*
 * Fetches the policy variable through the UEFI runtime services into a record the caller owns.
 */
#include "secure_flash/secure_flash_policy.h"

#include "core/platform_variables.h"
#include "lib/firmware_helpers.h"

static_assert(sizeof(MORVAT_SECURE_FLASH_POLICY) == SECURE_FLASH_POLICY_SIZE);

EFI_STATUS ReadSecureFlashPolicy(MORVAT_SECURE_FLASH_POLICY *Policy) {
  // Clearing comes before the read, so bytes that a shorter stored variable does not fill stay 0.
  ZeroMem(Policy, sizeof(*Policy));
  UINTN Size = sizeof(*Policy);
  return gRT->GetVariable(kSecureFlashPolicyName, &gSecureFlashPolicyVariableGuid, nullptr, &Size, Policy);
}
