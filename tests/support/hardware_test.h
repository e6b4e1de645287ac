// The fixture of tests that reach hardware: a platform with the device models on its bus.
// As for every driver test, no model may have seen a misuse (a wrong width, a register that is
// not there, a write to a read-only register, a host write to a pad it does not own); a test
// that provokes one on purpose checks it and calls ForgiveMisuse().
#pragma once

#include <string>
#include <vector>

#include "sim/devices/hardware_models.h"
#include "tests/support/driver_test.h"

namespace sim::testing {

class HardwareTest : public DriverTest {
 protected:
  // Texts of "device" events whose op is Op.
  std::vector<std::string> Device(const std::string &Op) const {
    std::vector<std::string> Out;
    for (const TraceEvent &E : Platform.Log().Ops("device", Op)) Out.push_back(E.Text);
    return Out;
  }

  HardwareModels Hw{Platform};
};

}  // namespace sim::testing
