#include "sim/firmware/platform_io_ports.h"

#include "sim/firmware/platform.h"

namespace sim {

IndexedRegisterFile &InstallIndexDataPorts15EC(Platform &P) {
  return P.Make<IndexedRegisterFile>(P, 0x15EC, 0x15EE, "index/data pair 0x15EC/0x15EE");
}

IndexedRegisterFile &InstallExtendedCmos(Platform &P) {
  return P.Make<IndexedRegisterFile>(P, 0x72, 0x73, "extended CMOS 0x72/0x73");
}

PortRegister &InstallStatusPort406(Platform &P) { return P.Make<PortRegister>(P, 0x406, 2, "status port 0x406"); }

void InstallIoPorts(Platform &P, const IoPortSettings &Settings) {
  if (Settings.IndexData15EC) InstallIndexDataPorts15EC(P).Registers = *Settings.IndexData15EC;
  if (Settings.ExtendedCmos) InstallExtendedCmos(P).Registers = *Settings.ExtendedCmos;
  if (Settings.StatusPort406) InstallStatusPort406(P).Value = *Settings.StatusPort406;
}

}  // namespace sim
