// Protocol notifications run once at creation and on every installation; SwitchTpl moves the
// TPL either way and lets pending notifications run on the way down.
#include "lib/firmware_helpers.h"
#include "tests/support/driver_test.h"

namespace sim::testing {
namespace {

// These tests observe notifications through two globals: CountNotify bumps gRuns and stores the
// TPL it was called at. Each test creates an event with that callback, triggers it by installing a
// protocol or by signalling, and then compares the globals.
constexpr EFI_GUID kProtocol = {0xABCDEF01, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
int gRuns;
EFI_TPL gTplSeen;

VOID EFIAPI CountNotify(EFI_EVENT, VOID *) {
  ++gRuns;
  gTplSeen = Platform::Current().Events().CurrentTpl();
}

class EventsTest : public DriverTest {
 protected:
  void SetUp() override {
    Platform.AttachDriverGlobals();
    // Only the count is reset. gTplSeen may hold a value from an earlier test, so it means
    // something only after gRuns has shown that the callback ran.
    gRuns = 0;
  }
};

TEST_F(EventsTest, CreateProtocolNotifyEventRunsNowAndOnEveryInstallation) {
  VOID *Registration = nullptr;
  EFI_EVENT Event = CreateProtocolNotifyEvent(&kProtocol, TPL_NOTIFY, CountNotify, &Registration);
  EXPECT_NE(Event, nullptr);
  EXPECT_NE(Registration, nullptr);
  EXPECT_EQ(gRuns, 1);
  EXPECT_EQ(gTplSeen, TPL_NOTIFY);
  Platform.InstallMarkerProtocol(kProtocol);
  Platform.InstallMarkerProtocol(kProtocol);
  EXPECT_EQ(gRuns, 3);
  gBS->CloseEvent(Event);
  Platform.InstallMarkerProtocol(kProtocol);
  EXPECT_EQ(gRuns, 3);
}

TEST_F(EventsTest, SwitchTplGoesDownAndBackUpAndRunsWhatIsPending) {
  EFI_EVENT Event = nullptr;
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &Event);
  EXPECT_EQ(SwitchTpl(TPL_NOTIFY), TPL_APPLICATION);
  // TPL_CALLBACK is below the current TPL_NOTIFY, so the signal stays pending until SwitchTpl
  // lowers the level.
  gBS->SignalEvent(Event);
  EXPECT_EQ(gRuns, 0);
  EXPECT_EQ(SwitchTpl(TPL_APPLICATION), TPL_NOTIFY);
  EXPECT_EQ(gRuns, 1);
  EXPECT_EQ(gTplSeen, TPL_CALLBACK);
  EXPECT_EQ(Platform.Events().CurrentTpl(), TPL_APPLICATION);
  gBS->CloseEvent(Event);
}

}  // namespace
}  // namespace sim::testing
