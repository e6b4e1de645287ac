// The connect check of the fast-path connect, read from the platform state instances.
#pragma once

#include "uefi/base.h"

// TRUE when the platform state still calls for connecting the lists on the fast path: no
// instance list at all, no kind-A instance, or an indication from kind C (bit 0), A (bit 0),
// D (bits 0 and 1 at index 0 or 1) or B (bit 0), asked in that order until one indicates.
// The instances are searched afresh on every call.
BOOLEAN PlatformStateRequiresConnect();
