// The fast-boot decision: on a resume from hibernation into the Windows Boot Manager, with
// nothing forcing a full connect, the connect lists may stay unconnected. Each evaluation
// gathers the facts afresh into the module flags below; nothing else writes them.
#pragma once

#include "network_card_gates.h"
#include "uefi/base.h"
#include "uefi/device_path.h"

// Facts of the latest evaluation.
extern BOOLEAN mLegacyBiosPresent;        // EFI_LEGACY_BIOS_PROTOCOL was found (starts TRUE)
extern BOOLEAN mS4Resume;                 // the PHIT boot mode is BOOT_ON_S4_RESUME (starts FALSE)
extern BOOLEAN mFullConnectRequired;      // IsFullConnectRequired (starts TRUE)
extern BOOLEAN mWindowsBootManagerFirst;  // IsWindowsBootManagerFirst (starts FALSE)
// The network card check's gates, mNetworkCardCheckArmed and mNetworkCardCheckEnabled, are
// declared in network_card_gates.h.

// Runs every step of the evaluation, always all of them, and returns TRUE when the fast path
// applies: no legacy BIOS, S4 resume, no full connect forced, Windows Boot Manager first.
BOOLEAN EvaluateFastBootPolicy();

// TRUE when a full connect is forced by the status bits, by a missing or corrupt
// MorvatWmaSupport record or by a missing WMA_SUPPORT_PROTOCOL. Otherwise hands the stored
// requests to WMA_SUPPORT_PROTOCOL and returns FALSE.
BOOLEAN IsFullConnectRequired();

// TRUE when no legacy BIOS is present and the first BootOrder entry is a Windows Boot
// Manager option.
BOOLEAN IsWindowsBootManagerFirst();
// TRUE when Boot#### (four upper-case hex digits) passes the load option bounds check and its
// file path ends in the Windows Boot Manager's file path node.
BOOLEAN IsWindowsBootManagerOption(UINT16 BootNumber);
// TRUE when the last node of FilePath (with its end node) equals, byte for byte, the path the
// firmware's text converter makes of "\EFI\Microsoft\Boot\bootmgfw.efi". FilePath may be NULL.
BOOLEAN IsWindowsBootManagerPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath);
