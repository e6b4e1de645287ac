/*
 * Fetches the security settings through runtime services into the caller's buffer.
 */
#include "core/platform_variables.h"

#include "lib/firmware_helpers.h"

EFI_STATUS ReadSecurityConfig(MORVAT_SECURITY_CONFIG *Config, UINT32 *Attributes) {
  ZeroMem(Config, sizeof(*Config));
  // GetVariable updates Size, which is then dropped: callers cannot tell a short record.
  UINTN Size = sizeof(*Config);
  return gRT->GetVariable(kSecurityConfigName, &gSecurityConfigVariableGuid, Attributes, &Size, Config);
}
