// The layouts of the platform records the Thunderbolt synchronisation reads and writes:
// MorvatSecurityConfig, Setup, MorvatConfig, TbtEnumerationModeSync and the controller HOB.
// Offsets come from the driver's own definitions, so a layout cannot drift from the code.
#include <cstddef>

#include "core/platform_variables.h"
#include "sim/scenario/record_layouts.h"
#include "thunderbolt/tbt_info_hob.h"
#include "thunderbolt/tbt_variables.h"

namespace sim {
namespace {

RecordLayout SecurityConfigLayout() {
  return {"MorvatSecurityConfig",
          SECURITY_CONFIG_SIZE,
          {{"DigestCheckWaived", offsetof(MORVAT_SECURITY_CONFIG, DigestCheckWaived), 1, {}},
           {"WmaMode0Enable", offsetof(MORVAT_SECURITY_CONFIG, WmaMode0Enable), 1, {}},
           {"NetworkCardCheckEnable", offsetof(MORVAT_SECURITY_CONFIG, NetworkCardCheckEnable), 1, {}},
           {"WmaMode3Enable", offsetof(MORVAT_SECURITY_CONFIG, WmaMode3Enable), 1, {}},
           {"RollbackPrevention", offsetof(MORVAT_SECURITY_CONFIG, RollbackPrevention), 1, {}},
           {"TbtLevelSyncEnable", offsetof(MORVAT_SECURITY_CONFIG, TbtLevelSyncEnable), 1, {{0, "off"}}}},
          {}};
}

RecordLayout SetupLayout() {
  return {"Setup",
          SETUP_SIZE,
          {{"TbtLevelFlag17", SETUP_TBT_LEVEL_FLAG_17_OFFSET, 2, {}},
           {"TbtLevelFlag1274", SETUP_TBT_LEVEL_FLAG_1274_OFFSET, 1, {}},
           {"TbtPresenceTimeoutMs", SETUP_TBT_PRESENCE_TIMEOUT_OFFSET, 2, {}},
           {"TbtLevelFlag1282", SETUP_TBT_LEVEL_FLAG_1282_OFFSET, 2, {}},
           {"TbtController0Enable", SETUP_TBT_CONTROLLER_ENABLE_OFFSET, 1, {{0, "disabled"}}},
           {"TbtController1Enable", SETUP_TBT_CONTROLLER_ENABLE_OFFSET + 1, 1, {{0, "disabled"}}},
           {"TbtLevelFlag1290", SETUP_TBT_LEVEL_FLAG_1290_OFFSET, 1, {}},
           {"TbtSecurityLevel", SETUP_TBT_SECURITY_LEVEL_OFFSET, 1, {{TBT_LEVEL_NONE, "none read"}}},
           {"TbtLevelFlag1403", SETUP_TBT_LEVEL_FLAG_1403_OFFSET, 1, {}}},
          {}};
}

RecordLayout MorvatConfigLayout() {
  return {"MorvatConfig", MORVAT_CONFIG_SIZE, {{"TbtSecurityLevel", MORVAT_CONFIG_TBT_SECURITY_LEVEL_OFFSET, 1, {}}}, {}};
}

RecordLayout SyncRequestLayout() {
  return {"TbtEnumerationModeSync",
          TBT_ENUMERATION_MODE_SYNC_SIZE,
          {{"Request", 0, 1, {{TBT_SYNC_REQUESTED, "synchronisation requested"}, {TBT_SYNC_CLEARED, "none"}}}},
          {}};
}

// The HOB's data, from byte 24 of the HOB.
RecordLayout TbtInfoHobLayout() {
  constexpr size_t kDataOffset = 24;
  return {"TBT_INFO_HOB data",
          TBT_INFO_HOB_READ_SIZE - kDataOffset,
          {},
          {{"Controllers",
            TBT_INFO_HOB_CONTROLLER_OFFSET - kDataOffset,
            sizeof(TBT_CONTROLLER_INFO),
            TBT_CONTROLLER_COUNT,
            {{"RootPortKind", offsetof(TBT_CONTROLLER_INFO, RootPortKind), 1, {{1, "PCH root port"}, {2, "bus 0 device 1"}}},
             {"RootPortNumber", offsetof(TBT_CONTROLLER_INFO, RootPortNumber), 1, {}},
             {"ForcePowerPad", offsetof(TBT_CONTROLLER_INFO, ForcePowerPad), 4, {}},
             {"ForcePowerLevel", offsetof(TBT_CONTROLLER_INFO, ForcePowerLevel), 1, {}}}}}};
}

const bool kRegistered = [] {
  RegisterVariableLayout(kSecurityConfigName, gSecurityConfigVariableGuid, SecurityConfigLayout());
  RegisterVariableLayout(kSetupName, gSetupVariableGuid, SetupLayout());
  RegisterVariableLayout(kMorvatConfigName, gPlatformVariableGuid, MorvatConfigLayout());
  RegisterVariableLayout(kTbtEnumerationModeSyncName, gPlatformVariableGuid, SyncRequestLayout());
  RegisterHobLayout(gTbtInfoHobGuid, TbtInfoHobLayout());
  return true;
}();

}  // namespace
}  // namespace sim
