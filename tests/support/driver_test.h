// The fixture of every driver test: a fresh simulated platform, and after the test
// - the pool must balance (records the driver keeps for the whole boot are marked resident by
//   the test) and no buffer may have been freed that the pool never handed out;
// - every loaded image must have been started or unloaded;
// - no misuse may have been recorded: a service called against the UEFI rules (above its TPL,
//   a variable rewritten with other attributes, ...) or a device model used against the
//   hardware's. A test that provokes one on purpose checks it and calls ForgiveMisuse().
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/firmware/platform.h"

namespace sim::testing {

class DriverTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Platform.CheckEndOfBoot();  // guard bytes and unclosed opens, as misuse events
    EXPECT_EQ(Platform.Pool().OutstandingNotResident(), 0u) << "pool buffers left allocated:\n"
                                                           << Platform.Pool().LeakReport();
    EXPECT_EQ(Platform.Pool().BadFrees(), 0u) << "FreePool of buffers the pool never handed out";
    EXPECT_EQ(Platform.Images().Leaked(), std::vector<std::string>{}) << "images loaded and never started or unloaded";
    const std::vector<std::string> Found = Misuses();
    EXPECT_EQ(Found.size(), Forgiven_) << "misuses:\n" << Join(Found);
  }

  // Texts of the trace events of Kind, in order.
  std::vector<std::string> Texts(const std::string &Kind) const {
    std::vector<std::string> Out;
    for (const TraceEvent &E : Platform.Log().Events()) {
      if (E.Kind == Kind) Out.push_back(E.Text);
    }
    return Out;
  }

  std::vector<std::string> Misuses() const { return Texts("misuse"); }
  // The misuses seen so far were provoked on purpose and checked: they do not fail the test.
  void ForgiveMisuse() { Forgiven_ = Misuses().size(); }

  static std::string Join(const std::vector<std::string> &Lines) {
    std::string Out;
    for (const auto &L : Lines) Out += "  " + L + "\n";
    return Out;
  }

  sim::Platform Platform;

 private:
  size_t Forgiven_ = 0;
};

}  // namespace sim::testing
