// EFI_STATUS, EFI_TPL and EFI_RESET_TYPE values by name, as the trace and the scenario files
// write them.
#pragma once

#include <optional>
#include <string>

#include "uefi/base.h"

namespace sim {

std::string StatusName(EFI_STATUS Status);
// The status a name such as "EFI_NOT_STARTED" stands for, among those StatusName knows.
std::optional<EFI_STATUS> StatusFromName(const std::string &Name);
std::string TplName(EFI_TPL Tpl);
// "EfiResetCold", "EfiResetWarm", "EfiResetShutdown"; "EfiResetPlatformSpecific" for any other.
std::string ResetTypeName(UINT32 ResetType);

}  // namespace sim
