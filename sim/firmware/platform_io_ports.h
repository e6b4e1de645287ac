// The three I/O port models the fast-boot policy reads (sim/devices/io_registers.h), made,
// kept as long as the platform and claimed on its bus.
#pragma once

#include "sim/devices/io_registers.h"

namespace sim {

class Platform;

IndexedRegisterFile &InstallIndexDataPorts15EC(Platform &P);
IndexedRegisterFile &InstallExtendedCmos(Platform &P);
PortRegister &InstallStatusPort406(Platform &P);
// The models Settings names, with its values.
void InstallIoPorts(Platform &P, const IoPortSettings &Settings);

}  // namespace sim
