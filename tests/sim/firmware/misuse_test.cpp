// A misuse event names the service, the rule and the driver function that made the call,
// found on the call stack past the simulator's own frames.
#include <gtest/gtest.h>

#include "sim/firmware/platform.h"

// Stands for a driver function: global namespace, as the driver's functions are.
__attribute__((noinline)) void DriverFunctionBreakingARule() {
  sim::Platform::Current().RecordMisuse("SetVariable", "called above TPL_CALLBACK");
}

namespace sim {
namespace {

TEST(MisuseTest, NamesTheServiceTheRuleAndTheCallingDriverFunction) {
  Platform P;
  DriverFunctionBreakingARule();
  const auto Misuses = P.Log().OfKind("misuse");
  ASSERT_EQ(Misuses.size(), 1u);
  EXPECT_EQ(Misuses[0].Data["service"], "SetVariable");
  EXPECT_EQ(Misuses[0].Data["rule"], "called above TPL_CALLBACK");
  EXPECT_EQ(Misuses[0].Data["caller"], "DriverFunctionBreakingARule");
  EXPECT_EQ(Misuses[0].Text, "SetVariable: called above TPL_CALLBACK (called from DriverFunctionBreakingARule)");
}

}  // namespace
}  // namespace sim
