// The notice shown while a Thunderbolt controller's security level is being changed, which
// takes many seconds during which the machine must not be switched off. Shown once per
// changed controller; this driver never removes it.
#pragma once

#include "uefi/base.h"

inline constexpr CHAR16 kTbtProgressMessage[] = u"Configuring Thunderbolt Controller... Please do not power off!";
inline constexpr CHAR16 kTbtProgressLine1[] = u"Configuring Thunderbolt Controller...";
inline constexpr CHAR16 kTbtProgressLine2[] = u"Please do not power off!";

// Through PROGRESS_MESSAGE_PROTOCOL when a sibling publishes it (slot 2, then slot 1 with the
// one-line text); otherwise on the console with TbtShowProgressOnConsole.
VOID TbtShowProgress();

// On the system table's console: every 80 × 25 mode is set in turn (the last one that sets
// stays), the cursor is hidden, white on black, the screen is cleared and the two lines are
// written at column 3 of rows 22 and 23. Returns the status of the last QueryMode or SetMode
// (EFI_SUCCESS when the console offers no modes); EFI_UNSUPPORTED, touching nothing, when the
// system table has no console output yet.
EFI_STATUS TbtShowProgressOnConsole();
