// hooksim on the hardware scenarios: what the device models decode is shown, raw accesses only
// with --hw, and a wrong "hardware" field or driver call is refused naming the field.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/hooksim_run.h"

namespace {

using Result = sim::testing::HooksimResult;
// A reference to the runner itself, so it takes the whole argument string: a path, or a path with
// options added behind it.
const auto &Hooksim = sim::testing::RunHooksim;

// Gives the full path of a scenario in the source tree; the build has to define PROJECT_SOURCE_DIR
// as a string literal.
std::string Scenario(const char *Name) { return std::string(PROJECT_SOURCE_DIR) + "/scenarios/" + Name; }

bool Has(const std::string &Out, const std::string &Text) { return Out.find(Text) != std::string::npos; }

TEST(HooksimHardwareTest, WorkingPlatformShowsWhatEachAccessMeant) {
  const Result R = Hooksim(Scenario("tbt_hardware.json"));
  // Fatal, since without a finished run the list below would only add a failure for each of its
  // lines.
  ASSERT_EQ(R.Status, 0) << R.Out;
  for (const char *Line : {
           "PchGetSeries() = 0x01",
           "GetRootPortLocation(1, 4) = EFI_SUCCESS, device 0x1C function 4",
           "EC read reg 0x01 -> 0x05",
           "EC write reg 0x01 = 0x15",
           "P2SB sideband: GPIO lock to port 0x6E register 0x008C, data 0x00000000 -> success",
           "GPIO GPP_B5 (port 0x6E register 0x07E0) DW0 = 0x44000201: TX 1",
           "P2SB sideband: GPIO lock to port 0x6E register 0x008C, data 0x00000020 -> success",
           "mailbox bus 0x05: get security level -> 1",
           "\"Please do not power off!\" at column 3, row 23",
           "mailbox bus 0x05: set level 2 -> ack",
           "TbtMailboxGetSecurityLevel(5) = 0x02",
           "0 pool buffers left allocated",
       }) {
    EXPECT_TRUE(Has(R.Out, Line)) << Line;
  }
  EXPECT_FALSE(Has(R.Out, "misuse"));
  // The first run has no --hw, so decoded accesses appear but no raw ones. The second run of the
  // same scenario adds --hw and must show them, which proves that the option makes the difference.
  EXPECT_FALSE(Has(R.Out, "mmio_read"));
  const Result Raw = Hooksim(Scenario("tbt_hardware.json") + " --hw");
  EXPECT_TRUE(Has(Raw.Out, "mmio_read 0xF00F8002 = 0xA305")) << Raw.Out.substr(0, 4000);
  EXPECT_TRUE(Has(Raw.Out, "io_write 0x1604 = 0x80"));
}

// Faulty hardware is part of the simulated story and not an error of the tool, so the status is
// still 0. The figures can be checked against each other: 4097 reads in 4.1 ms are about 1 us a
// read, and 150 waits of at least 101.0 ms come to 15.15 s, in line with the level change
// withdrawn after 15.16 s.
TEST(HooksimHardwareTest, MisbehavingHardwareMeetsEveryBound) {
  const Result R = Hooksim(Scenario("tbt_hardware_faults.json"));
  ASSERT_EQ(R.Status, 0) << R.Out;
  for (const char *Line : {
           "PM timer: 33 waits of 31 us to 32 us",
           "EC: 0x01 written with the input buffer still full; 0x80 is lost",
           "EcReadRegister1() = 0xEE",
           "value 0xFFFFFFFF did not change over 4097 reads (0 us)",
           "value 0x123456 did not change over 4097 reads (4.1 ms)",
           "PM timer: 150 waits of 101.0 ms to 102.0 ms",
           "set level 2 -> refused (withdrawn after 15.16 s)",
           "TbtMailboxGetSecurityLevel(0x71) = 0xFF after 0 us",
           "TX lock set, output stays 0",
           "GetRootPortLocation(1, 0x10) = EFI_INVALID_PARAMETER",
       }) {
    EXPECT_TRUE(Has(R.Out, Line)) << Line;
  }
  EXPECT_FALSE(Has(R.Out, "misuse"));
}

TEST(HooksimHardwareTest, WrongHardwareFieldsAndCallsAreRefusedNamingTheField) {
  struct Case {
    const char *Json;
    const char *Message;
  };
  const Case Cases[] = {
      {R"({"hardware": {"ec": {"fault": "melts"}}})", "(top).hardware.ec.fault: expected none, never_takes_byte"},
      {R"({"hardware": {"pm_timer": {"speed": 1}}})", "(top).hardware.pm_timer.speed: unknown field"},
      {R"({"hardware": {"pm_timer": {"read_cost_ns": 0}}})", "(top).hardware.pm_timer.read_cost_ns: a read takes some time"},
      {R"({"hardware": {"pch": {"pads": [{"pad": "0x04000005"}]}}})", "(top).hardware.pch.pads[0].pad: 0x04000005 is not a pad of this PCH"},
      {R"({"boots": [{"hardware": {"root_ports": [{"device": 40, "function": 0}]}}]})", "boots[0].hardware.root_ports[0].device: expected a number of at most 31"},
      {R"({"hardware": {"root_ports": [{"at": "00:1C.0", "thunderbolt": {"power_pad": 5}}]}})", "thunderbolt.power_pad: 0x00000005 is not a pad of this PCH"},
      {R"({"hardware": {"root_ports": [{"at": "00:1C.0", "thunderbolt": {"power_pad": "GPP_Z1"}}]}})", "thunderbolt.power_pad: no pad \"GPP_Z1\""},
      {R"({"steps": [{"call": "EcReadRegister2"}]})", "(top).steps[0].call: unknown driver function"},
      {R"({"steps": [{"call": "EcWriteRegister1"}]})", "(top).steps[0].args: expected 1 arguments: EcWriteRegister1(Value: UINT8)"},
      {R"({"steps": [{"call": "EcWriteRegister1", "args": [256]}]})", "(top).steps[0].args[0]: expected a number of at most 255"},
  };
  for (const Case &C : Cases) {
    // All cases share one file name, so the JSON itself is added to a failure message to tell them
    // apart.
    SCOPED_TRACE(C.Json);
    const std::string Path = ::testing::TempDir() + "hardware_field.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before hooksim opens it. Opening it again truncates what the previous case wrote.
    std::ofstream(Path) << C.Json;
    const Result R = Hooksim(Path);
    EXPECT_EQ(R.Status, 2) << R.Out;
    // A message may start part-way through the field's path, as "thunderbolt.power_pad" does, and
    // then it does not follow the file name directly. That is why the file name is also looked for
    // separately.
    EXPECT_TRUE(Has(R.Out, Path + ": " + C.Message) || Has(R.Out, C.Message)) << R.Out;
    EXPECT_TRUE(Has(R.Out, Path)) << R.Out;
  }
}

}  // namespace
