// The platform hardware the Thunderbolt and PCH code reaches, as one set of device models on
// a platform's bus: the ACPI PM block, the embedded controller, the PCI Express window with
// the PCH (LPC bridge, P2SB, private registers and GPIO), root ports and Thunderbolt
// controllers behind them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/devices/acpi_pm_model.h"
#include "sim/devices/ec_model.h"
#include "sim/devices/pch_model.h"
#include "sim/devices/pci_express_model.h"
#include "sim/devices/tbt_controller_model.h"
#include "sim/devices/hardware_context.h"

namespace sim {

struct HardwareModels {
  explicit HardwareModels(HardwareContext &P);
  HardwareModels(const HardwareModels &) = delete;
  HardwareModels &operator=(const HardwareModels &) = delete;

  // A root port on bus 0 with the given bus numbers (0 = none assigned).
  PciRootPort &AddRootPort(uint8_t Device, uint8_t Function, uint8_t Secondary = 0, uint8_t Subordinate = 0);
  // A controller behind Port; with a power pad it is on the bus only while the pad's output is
  // at PowerLevel (PowerOnUs after it got there).
  TbtControllerModel &AddThunderbolt(PciRootPort &Port, std::optional<uint32_t> PowerPad = std::nullopt,
                                     bool PowerLevel = true);

  HardwareContext &P;
  AcpiPmModel Pm;
  EcModel Ec;
  PciExpressModel Pci;
  PchModel Pch;
  std::vector<std::shared_ptr<TbtControllerModel>> Controllers;
};

}  // namespace sim
