// The platform's service tables, filled with the simulated services (boot_services.cpp,
// runtime_services.cpp, dxe_services.cpp); every other member stays NULL.
#pragma once

#include "uefi/system_table.h"

namespace sim {

void FillBootServices(EFI_BOOT_SERVICES &Table);
void FillRuntimeServices(EFI_RUNTIME_SERVICES &Table);
void FillDxeServices(DXE_SERVICES &Table);

}  // namespace sim
