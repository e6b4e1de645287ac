// The two gates of the network card check, kept by the connection policy (which sets them at
// every fast-boot evaluation) and read by the network card check. Every evaluation disarms the
// check; nothing in the driver arms it. The enable flag copies
// MorvatSecurityConfig.NetworkCardCheckEnable whenever that variable is read and keeps its
// value (starting TRUE) when it cannot be.
#pragma once

#include "uefi/base.h"

extern BOOLEAN mNetworkCardCheckArmed;
extern BOOLEAN mNetworkCardCheckEnabled;
