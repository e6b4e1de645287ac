// The task priority levels at which the UEFI specification lets a service be called (its table
// of boot services by TPL): a call above its service's limit is a misuse. Only the limits the
// UEFI specification states plainly are here:
//   TPL_APPLICATION   WaitForEvent
//   TPL_CALLBACK      the variable services, ConnectController, DisconnectController
//   TPL_NOTIFY        memory allocation, the protocol handler services, console output
//   TPL_HIGH_LEVEL    Stall, CalculateCrc32
// Services missing from the table (events, images, the TPL services themselves) are not
// checked here; RaiseTPL, RestoreTPL and notify functions have rules of their own in the
// event model.
#pragma once

#include <optional>
#include <string>

#include "uefi/system_table.h"

namespace sim {

class Platform;

// The highest TPL Service ("SetVariable") may be called at, when the table gives one.
std::optional<EFI_TPL> ServiceTplLimit(const std::string &Service);

// Puts the check in front of every service of the table that P's boot services, runtime
// services and console output provide. Called once, when the tables are filled.
void GuardServiceTpls(Platform &P);

// The check itself, for a service that cannot be wrapped (InstallMultipleProtocolInterfaces
// takes a variable argument list): a misuse when the current TPL is above Service's limit.
void CheckServiceTpl(Platform &P, const char *Service);

}  // namespace sim
