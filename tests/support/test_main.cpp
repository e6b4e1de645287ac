// The main of every test program that links the driver: its tests share one process, and
// before each the driver's module globals are put back to what a freshly loaded image has
// (sim/firmware/driver_globals.h), so that no flag, cached pointer or list of an earlier test
// reaches the next, and so are the simulator's process-wide choices a test may make: boots
// run the host build's driver, the boot runner sends everything back, no boot server runs, no
// scenario file is the current one. A simulated boot still runs in a child process of its own.
#include <gtest/gtest.h>

#include "sim/boot_runner.h"
#include "sim/boot_server.h"
#include "sim/emulation/driver_image.h"
#include "sim/firmware/driver_globals.h"
#include "sim/scenario/scenario_files.h"

namespace {

class FreshDriverGlobals : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override {
    sim::ResetDriverGlobals();
    sim::UseHostDriver();
    sim::SetBootRunSettings({});
    sim::StopBootServer();
    sim::SetScenarioOrigin("");
  }
};

}  // namespace

int main(int argc, char **argv) {
  sim::SnapshotDriverGlobals();  // before any test has run driver code
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshDriverGlobals);
  return RUN_ALL_TESTS();
}
