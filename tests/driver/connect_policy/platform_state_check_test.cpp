// PlatformStateRequiresConnect: which instances are asked, in which order, and what counts as
// an indication. The instance search it shares with the capsule check has its own tests
// (tests/driver/lib/platform_state_search_test.cpp).
#include <optional>

#include "connect_policy/platform_state_check.h"
#include "sim/siblings/platform_state_fake.h"
#include "tests/support/driver_test.h"

namespace sim::testing {
namespace {

using States = std::vector<std::optional<UINT64>>;

// One protocol instance to install. Values[n] is the state handed out at GetState index n, and
// std::nullopt stands for a call that leaves the caller's State unwritten. Label may stay empty
// unless two instances share a Kind and the call log must tell them apart. Status is returned
// beside the value, so a failing call can still deliver a state.
struct Instance {
  std::string Kind;  // A, B, C, D, or "other"
  States Values;
  std::string Label;
  EFI_STATUS Status = EFI_SUCCESS;
};

// A kind outside A to D, installed to show that an unrelated instance is left out of the search.
const EFI_GUID kOtherKind = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

class PlatformStateCheckTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }
  void Install(const Instance &I) {
    const EFI_GUID Kind = I.Kind == "other" ? kOtherKind : PlatformStateKind(I.Kind).value();
    InstallPlatformState(Platform, Kind, I.Values, I.Label.empty() ? I.Kind : I.Label).GetStateResult = I.Status;
  }
  // "label:index" of every GetState call, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> Out;
    for (const TraceEvent &E : Platform.Log().Ops("sibling", "get_state")) {
      Out.push_back(E.Data["label"].get<std::string>() + ":" + std::to_string(E.Data["index"].get<UINT32>()));
    }
    return Out;
  }
};

struct StateCase {
  const char *Name;
  std::vector<Instance> Instances;
  BOOLEAN Expected;
  std::vector<std::string> Calls;
};
// Lets GoogleTest print the case name when a case fails, where it would otherwise dump the raw
// bytes of the parameter.
void PrintTo(const StateCase &C, std::ostream *Os) { *Os << C.Name; }

class PlatformStateCaseTest : public PlatformStateCheckTest, public ::testing::WithParamInterface<StateCase> {};

// Instances go in as the case lists them, so the expected call order comes from the check itself.
// The exact comparison of calls also proves that the check stops at the first indication.
TEST_P(PlatformStateCaseTest, AsksTheKindsInTheirOrderUntilOneIndicates) {
  for (const Instance &I : GetParam().Instances) Install(I);
  EXPECT_EQ(PlatformStateRequiresConnect(), GetParam().Expected);
  EXPECT_EQ(Calls(), GetParam().Calls);
}

// C, A and B indicate with bit 0, so 2 is no indication. D needs bits 0 and 1 together, at index 0
// or 1: {1, 3} fails at index 0 and passes at index 1, while {7, 3} ends at index 0. Without an A
// instance the answer is TRUE and nobody is asked, whatever B, C and D hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformStateCaseTest,
    ::testing::Values(
        StateCase{"NoInstanceAtAll", {}, TRUE, {}},
        StateCase{"OnlyAWithState0", {{"A", {0}}}, FALSE, {"A:0"}},
        StateCase{"OnlyAWithBit0", {{"A", {1}}}, TRUE, {"A:0"}},
        StateCase{"AWithBit1Only", {{"A", {2}}}, FALSE, {"A:0"}},
        StateCase{"CIndicatesBeforeAIsAsked", {{"A", {1}}, {"C", {1}}}, TRUE, {"C:0"}},
        StateCase{"CThenA", {{"A", {0}}, {"C", {2}}}, FALSE, {"C:0", "A:0"}},
        StateCase{"DNeedsBothBitsAtIndex1", {{"A", {0}}, {"D", {1, 3}}}, TRUE, {"A:0", "D:0", "D:1"}},
        StateCase{"DAtIndex0EndsTheCheck", {{"A", {0}}, {"D", {7, 3}}}, TRUE, {"A:0", "D:0"}},
        StateCase{"DWithBit1Only", {{"A", {0}}, {"D", {2, 2}}}, FALSE, {"A:0", "D:0", "D:1"}},
        StateCase{"BIsAskedLast", {{"B", {1}}, {"D", {0, 0}}, {"C", {0}}, {"A", {0}}}, TRUE,
                  {"C:0", "A:0", "D:0", "D:1", "B:0"}},
        StateCase{"TheLaterOfTwoBIsAsked", {{"B", {1}, "B1"}, {"A", {0}}, {"B", {0}, "B2"}}, FALSE, {"A:0", "B2:0"}},
        StateCase{"BCAndDWithoutA", {{"B", {1}}, {"C", {1}}, {"D", {3, 3}}}, TRUE, {}},
        StateCase{"AnotherKindIsNeverAsked", {{"A", {0}}, {"other", {1}}}, FALSE, {"A:0"}},
        // State is cleared before each call: D's 0x1 must not reach B's unwritten value.
        StateCase{"AnUnwrittenStateIsNoIndication", {{"A", {0}}, {"D", {1, 1}}, {"B", {std::nullopt}}}, FALSE,
                  {"A:0", "D:0", "D:1", "B:0"}},
        StateCase{"AFailingGetStateThatWritesStillCounts", {{"A", {1}, "A", EFI_DEVICE_ERROR}}, TRUE, {"A:0"}}));

}  // namespace
}  // namespace sim::testing
