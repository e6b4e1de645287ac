/*
 * Builds the device models on one platform context and wires controllers to root ports and, where
 * given, to a power pad whose output the controller asks for instead of keeping a copy.
 */
#include "sim/devices/hardware_models.h"


namespace sim {

// Members initialise in declaration order, so Pci must stay declared before Pch, whose constructor
// attaches functions to it.
HardwareModels::HardwareModels(HardwareContext &Platform) : P(Platform), Pm(Platform), Ec(Platform), Pci(Platform), Pch(Platform, Pci) {}

PciRootPort &HardwareModels::AddRootPort(uint8_t Device, uint8_t Function, uint8_t Secondary, uint8_t Subordinate) {
  PciRootPort &Port = *Pci.AddRootPort(Device, Function);
  Port.SetBuses(Secondary, Subordinate);
  return Port;
}

TbtControllerModel &HardwareModels::AddThunderbolt(PciRootPort &Port, std::optional<uint32_t> PowerPad, bool PowerLevel) {
  auto Controller = std::make_shared<TbtControllerModel>(P, "Thunderbolt controller behind " + PciLocationText(Port.At()));
  if (PowerPad) {
    const uint32_t PadId = *PowerPad;
    Pch.PadById(PadId);  // an unknown pad is an error now, not at the first access
    // Looks the pad up again on each call, because SetLpcDeviceId rebuilds the pad list and would
    // leave a stored reference dangling.
    Controller->PoweredSince = [this, PadId, PowerLevel]() -> std::optional<uint64_t> {
      const PchModel::Pad &Pad = Pch.PadById(PadId);
      if (Pad.Tx() != PowerLevel) return std::nullopt;
      return Pad.TxSinceUs;
    };
  }
  Controller->Port = &Port;
  Controller->PowerPad = PowerPad;
  Controller->PowerLevel = PowerLevel;
  Port.Downstream = Controller;
  Controllers.push_back(Controller);
  return *Controller;
}

}  // namespace sim
