// The fixture of tests that reach hardware: a platform with the device models on its bus.
// After the test no model may have seen a misuse (a wrong width, a register that is not
// there, a write to a read-only register, a host write to a pad it does not own); a test that
// provokes one on purpose checks it and calls ForgiveMisuse().
#pragma once

#include <string>
#include <vector>

#include "sim/devices/hardware_models.h"
#include "tests/support/driver_test.h"

namespace sim::testing {

class HardwareTest : public DriverTest {
 protected:
  void TearDown() override {
    DriverTest::TearDown();
    const std::vector<std::string> Found = Misuses();
    EXPECT_EQ(Found.size(), Forgiven_) << "device models saw misuses:\n" << Join(Found);
  }

  std::vector<std::string> Misuses() const { return Texts("misuse"); }
  void ForgiveMisuse() { Forgiven_ = Misuses().size(); }

  // Texts of "device" events whose op is Op.
  std::vector<std::string> Device(const std::string &Op) const {
    std::vector<std::string> Out;
    for (const TraceEvent &E : Platform.Log().Ops("device", Op)) Out.push_back(E.Text);
    return Out;
  }

  static std::string Join(const std::vector<std::string> &Lines) {
    std::string Out;
    for (const auto &L : Lines) Out += "  " + L + "\n";
    return Out;
  }

  HardwareModels Hw{Platform};

 private:
  size_t Forgiven_ = 0;
};

}  // namespace sim::testing
