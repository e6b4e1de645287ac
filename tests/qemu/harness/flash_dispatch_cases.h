// The driver as an integrator ships it: inside the platform's own flash image, dispatched by
// the DXE core during the DXE phase (the run script's flash boots, which build the image with
// mkffs insert). Each boot's drive holds a marker file naming the DXE volume the driver was put
// into.
#pragma once

#include "platform_hook.h"
#include "uefi/base.h"

namespace hook_harness {

// The image holds FlashProbeDxe and PlatformHookDxe: the marker \FlashImageRun.txt.
bool IsFlashImageRun();
// The image holds PlatformHookDxeUnmet, whose dependency expression nothing satisfies: the
// marker \FlashImageUnmetRun.txt.
bool IsFlashImageUnmetRun();

// Before anything is loaded: the instance the DXE core started from flash, its image and
// device path, and what the probe saw of its start-up; then the callback registry installed
// and the Id 6 registration the driver armed at DXE time arriving. Returns that instance's
// interface as CheckStartup does, for every other case to run on.
const PLATFORM_HOOK_PROTOCOL *CheckDriverStartedFromFlash();

// The unmet image: the DXE core holds the file and never started it. Leaves
// LastMemoryMapInfomation in the variable store for the flash boot that follows, whose driver
// is asked to discard it.
VOID RunUnmetFlashImageCases();

}  // namespace hook_harness
