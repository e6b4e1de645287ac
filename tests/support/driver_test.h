// The fixture of every driver test: a fresh simulated platform, and after the test the pool
// must balance (records the driver keeps for the whole boot are marked resident by the test)
// and no buffer may have been freed that the pool never handed out.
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
  }

  // Texts of the trace events of Kind, in order.
  std::vector<std::string> Texts(const std::string &Kind) const {
    std::vector<std::string> Out;
    for (const TraceEvent &E : Platform.Log().Events()) {
      if (E.Kind == Kind) Out.push_back(E.Text);
    }
    return Out;
  }

  sim::Platform Platform;
};

}  // namespace sim::testing
