// The layouts of the platform records the Thunderbolt synchronisation and the security policy
// read and write: MorvatSecurityConfig, Setup, MorvatConfig, TbtEnumerationModeSync, the
// controller HOB and MorvatSecureFlashSecurityPolicy. The offsets and sizes are the documented ones, written here as numbers of
// the simulator's own and not taken from the driver's definitions: a record given by field
// name in a scenario or a test then lands where the platform puts it, and a driver that reads
// a field at another offset is seen.
#include "core/platform_variables.h"
#include "platform_guids.h"
#include "sim/scenario/record_layouts.h"
#include "thunderbolt/tbt_info_hob.h"

namespace sim {
namespace {

RecordLayout SecurityConfigLayout() {
  return {"MorvatSecurityConfig",
          139,
          {{"DigestCheckWaived", 18, 1, {}},
           {"WmaMode0Enable", 22, 1, {}},
           {"NetworkCardCheckEnable", 24, 1, {}},
           {"WmaMode3Enable", 25, 1, {}},
           {"RollbackPrevention", 46, 1, {}},
           {"TbtLevelSyncEnable", 59, 1, {{0, "off"}}}},
          {}};
}

RecordLayout SetupLayout() {
  return {"Setup",
          1458,
          {{"TbtLevelFlag17", 17, 2, {}},
           {"TbtLevelFlag1274", 1274, 1, {}},
           {"TbtPresenceTimeoutMs", 1278, 2, {}},
           {"TbtLevelFlag1282", 1282, 2, {}},
           {"TbtController0Enable", 1286, 1, {{0, "disabled"}}},
           {"TbtController1Enable", 1287, 1, {{0, "disabled"}}},
           {"TbtLevelFlag1290", 1290, 1, {}},
           {"TbtSecurityLevel", 1311, 1, {{0xFF, "none read"}}},
           {"TbtLevelFlag1403", 1403, 1, {}}},
          {}};
}

RecordLayout MorvatConfigLayout() { return {"MorvatConfig", 245, {{"TbtSecurityLevel", 68, 1, {}}}, {}}; }

// Bytes 37 to 39 are not read by the driver; a record of 37 to 40 bytes is taken whole.
RecordLayout SecureFlashPolicyLayout() {
  return {"MorvatSecureFlashSecurityPolicy",
          40,
          {{"RequiredImageFlags", 0, 4, {}}, {"ExpectedDigestValid", 4, 1, {}}, {"ExpectedDigest", 5, 32, {}, true}},
          {}};
}

RecordLayout SyncRequestLayout() {
  return {"TbtEnumerationModeSync", 1, {{"Request", 0, 1, {{0xC0, "synchronisation requested"}, {0x00, "none"}}}}, {}};
}

// The HOB's data, from byte 24 of the HOB: 12 bytes, then two 44-byte controller records.
RecordLayout TbtInfoHobLayout() {
  return {"TBT_INFO_HOB data",
          100,
          {},
          {{"Controllers",
            12,
            44,
            2,
            {{"RootPortKind", 1, 1, {{1, "PCH root port"}, {2, "bus 0 device 1"}}},
             {"RootPortNumber", 2, 1, {}},
             {"ForcePowerPad", 3, 4, {}},
             {"ForcePowerLevel", 7, 1, {}}}}}};
}

const bool kRegistered = [] {
  RegisterVariableLayout(kSecurityConfigName, gSecurityConfigVariableGuid, SecurityConfigLayout());
  RegisterVariableLayout(kSetupName, gSetupVariableGuid, SetupLayout());
  RegisterVariableLayout(kMorvatConfigName, gPlatformVariableGuid, MorvatConfigLayout());
  RegisterVariableLayout(kTbtEnumerationModeSyncName, gPlatformVariableGuid, SyncRequestLayout());
  RegisterHobLayout(gTbtInfoHobGuid, TbtInfoHobLayout());
  // The report keeps its own decoding of the policy (sim/report/secure_flash_decoders.cpp).
  RegisterVariableFields(kSecureFlashPolicyName, gSecureFlashPolicyVariableGuid, SecureFlashPolicyLayout());
  return true;
}();

}  // namespace
}  // namespace sim
