// ConnectControllerWithDispatch: the dispatcher runs while no driver takes the controller.
#include "lib/firmware_helpers.h"
#include "tests/support/driver_test.h"

namespace sim::testing {
namespace {

class ConnectTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }
};

TEST_F(ConnectTest, RetriesAfterEachSuccessfulDispatch) {
  struct Case {
    int FailingConnects;  // ConnectController fails this many times, then succeeds
    int Dispatches;       // Dispatch succeeds this many times
    EFI_STATUS Expected;
    size_t ConnectCalls, DispatchCalls;
  };
  // With {2, 5} two connects fail, each is followed by a successful dispatch, and the third
  // connect succeeds: 3 and 2 calls. With {5, 2} the third dispatch fails, which ends the loop
  // after 3 and 3 calls with the connect error as the result.
  const Case Cases[] = {
      {0, 0, EFI_SUCCESS, 1, 0},
      {2, 5, EFI_SUCCESS, 3, 2},
      {1, 0, EFI_NOT_FOUND, 1, 1},
      {5, 2, EFI_NOT_FOUND, 3, 3},
  };
  for (const Case &C : Cases) {
    // The call counts below are per case, so entries from the previous case must go.
    Platform.Log().Clear();
    int Failing = C.FailingConnects;
    Platform.OnConnectController = [&Failing](EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) {
      // The counter may drop below zero; from then on each connect still succeeds.
      return Failing-- > 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
    };
    // Set afresh for each case, because the second one needs only two of its five dispatches.
    Platform.PendingDispatches = C.Dispatches;
    EXPECT_EQ(ConnectControllerWithDispatch(Platform.ImageHandle(), nullptr, FALSE), C.Expected);
    EXPECT_EQ(Platform.Log().Ops("connect", "connect").size(), C.ConnectCalls);
    EXPECT_EQ(Platform.Log().Ops("dxe", "dispatch").size(), C.DispatchCalls);
  }
}

TEST_F(ConnectTest, AnEndNodeAsRemainingPathIsPassedAsNull) {
  EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  EFI_DEVICE_PATH_PROTOCOL Node = {HARDWARE_DEVICE_PATH, 1, {4, 0}};
  std::vector<EFI_DEVICE_PATH_PROTOCOL *> Seen;
  Platform.OnConnectController = [&Seen](EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN) {
    // Each call connects at the first attempt, so Seen gets one entry per call and a needless
    // retry would show up as an extra one.
    Seen.push_back(Remaining);
    return EFI_SUCCESS;
  };
  ConnectControllerWithDispatch(Platform.ImageHandle(), &End, TRUE);
  ConnectControllerWithDispatch(Platform.ImageHandle(), &Node, TRUE);
  EXPECT_EQ(Seen, (std::vector<EFI_DEVICE_PATH_PROTOCOL *>{nullptr, &Node}));
}

}  // namespace
}  // namespace sim::testing
