// The handlers the driver's dispatch table runs for a hook call, by name, for reports that tell
// hook by hook what each handler decided.
#pragma once

#include <string>
#include <vector>

#include "uefi/base.h"

namespace sim {

// The handler list of the row PlatformHookNotify picks for (HookId, Phase), in the order it runs
// them; empty when no row has handlers for that phase.
std::vector<std::string> HookHandlerNames(UINT32 HookId, UINT32 Phase);

}  // namespace sim
