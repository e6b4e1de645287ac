// The fields of the platform variables the Thunderbolt level synchronisation reads and writes.
// The variables' names, GUIDs and buffer sizes are in core/platform_variables.h; the meaning of
// the Setup fields other than the level, the presence time-out and the enables belongs to the
// platform's setup forms.
#pragma once

#include "uefi/base.h"

// Setup: read by the configuration (its own copy) and by the sync hook, written by the hook.
constexpr UINTN SETUP_TBT_PRESENCE_TIMEOUT_OFFSET = 1278;  // UINT16, ms per presence wait
constexpr UINTN SETUP_TBT_CONTROLLER_ENABLE_OFFSET = 1286;  // UINT8 per controller (1286 + i)
constexpr UINTN SETUP_TBT_SECURITY_LEVEL_OFFSET = 1311;     // UINT8, the level reported back
// Fields the hook sets for a reported level of 0, 1 or 2.
constexpr UINTN SETUP_TBT_LEVEL_FLAG_17_OFFSET = 17;        // UINT16
constexpr UINTN SETUP_TBT_LEVEL_FLAG_1274_OFFSET = 1274;    // UINT8
constexpr UINTN SETUP_TBT_LEVEL_FLAG_1282_OFFSET = 1282;    // UINT16
constexpr UINTN SETUP_TBT_LEVEL_FLAG_1290_OFFSET = 1290;    // UINT8
constexpr UINTN SETUP_TBT_LEVEL_FLAG_1403_OFFSET = 1403;    // UINT8

// MorvatConfig: the desired security level (0, 1 or 2).
constexpr UINTN MORVAT_CONFIG_TBT_SECURITY_LEVEL_OFFSET = 68;

// TbtEnumerationModeSync: this value asks for a synchronisation on the next boot.
constexpr UINT8 TBT_SYNC_REQUESTED = 0xC0;
constexpr UINT8 TBT_SYNC_CLEARED = 0x00;

// The level byte when no controller's level was read.
constexpr UINT8 TBT_LEVEL_NONE = 0xFF;
