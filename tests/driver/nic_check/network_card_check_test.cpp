// The network card check: the gate that keeps it off in this driver, and the armed check with
// the armed flag forced on from the test.
#include "connect_policy/fast_boot_policy.h"
#include "lib/firmware_helpers.h"
#include "nic_check/network_card_check.h"
#include "sim/firmware/platform_io_ports.h"
#include "sim/siblings/pcd_fake.h"
#include "sim/siblings/platform_data_fake.h"
#include "sim/siblings/post_message_fake.h"
#include "tests/driver/connect_policy/fast_path_platform.h"

namespace sim::testing {
namespace {

// Platform data offset of the 32-bit word that the tests set to 1 to have the card accepted; where
// a test leaves it alone, the card counts as rejected.
constexpr size_t kAuthorizedOffset = 0x808;

class NetworkCardCheckTest : public FastPathPlatformTest {
 public:
  EFI_STATUS Check() { return CheckNetworkCardAuthorization(0x10038, 1, nullptr, 0); }
  // Sets two of the three gate flags and leaves mNetworkCardCheckPending as it is. A completed
  // check clears that flag, so a test that runs the check again must set it itself.
  void Arm() {
    mNetworkCardCheckArmed = TRUE;
    mNetworkCardCheckEnabled = TRUE;
  }
  size_t Stalls() const { return Platform.Log().Ops("time", "stall").size(); }
  size_t Count(const std::string &Kind, const std::string &Op) const { return Platform.Log().Ops(Kind, Op).size(); }
};

TEST_F(NetworkCardCheckTest, TheGateKeepsTheCheckOffUnlessAllThreeFlagsAreSet) {
  InstallPlatformData(Platform);
  // Each bit of Flags drives one flag, so 5 means armed and pending but not enabled. The loop
  // stops before 7, the one combination that lets the check run.
  for (int Flags = 0; Flags < 7; ++Flags) {
    mNetworkCardCheckArmed = (Flags & 1) ? TRUE : FALSE;
    mNetworkCardCheckEnabled = (Flags & 2) ? TRUE : FALSE;
    mNetworkCardCheckPending = (Flags & 4) ? TRUE : FALSE;
    Platform.Log().Clear();
    EXPECT_EQ(Check(), EFI_SUCCESS);
    // EFI_SUCCESS is also the answer for an accepted card; only the empty log shows that the check
    // was skipped.
    EXPECT_TRUE(Platform.Log().Events().empty()) << "flags " << Flags;
  }
}

TEST_F(NetworkCardCheckTest, InThisDriverTheHookTouchesNothingBeforeOrAfterAConnectHandler) {
  InstallPlatformData(Platform);
  Platform.StartDriver();
  // The first round calls the hook before any 0x10011 handler has run, the second after one has.
  for (int Round = 0; Round < 2; ++Round) {
    Platform.Log().Clear();
    Platform.CallHook(0x10038, 1);
    for (const TraceEvent &E : Platform.Log().Events()) EXPECT_EQ(E.Kind, "hook") << E.Text;
    Platform.CallHook(0x10011, 1);  // the evaluation leaves the check disarmed
  }
  EXPECT_EQ(mNetworkCardCheckPending, TRUE);
}

TEST_F(NetworkCardCheckTest, WithoutPlatformDataTheCheckFailsAndStaysPending) {
  Arm();
  EXPECT_EQ(Check(), EFI_NOT_FOUND);
  EXPECT_EQ(mNetworkCardCheckPending, TRUE);
  // The failed call left the pending flag set, so the retry needs no new Arm().
  InstallPlatformData(Platform).PutU32(kAuthorizedOffset, 1);
  EXPECT_EQ(Check(), EFI_SUCCESS);
  EXPECT_EQ(mNetworkCardCheckPending, FALSE);
}

TEST_F(NetworkCardCheckTest, AnAcceptedCardEndsThePollAndTheCheck) {
  const struct {
    const char *Name;
    std::optional<uint64_t> AcceptedAtUs;
    // The word is read before the first 100 ms stall and again after the last: acceptance at
    // 300000 us is seen after 3 stalls, and at 7000000 us after the 70th.
    size_t Stalls;
  } Cases[] = {{"at once", 0, 0}, {"after 300 ms", 300000, 3}, {"at the last moment", 7000000, 70}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Platform.Log().Clear();
    Arm();
    // The previous case cleared this flag; without setting it again, the check would return at
    // once with no stalls.
    mNetworkCardCheckPending = TRUE;
    // The simulated clock runs on from case to case, so acceptance and elapsed time are counted
    // from here.
    const uint64_t Start = Platform.NowUs();
    PlatformDataFake &Data = InstallPlatformData(Platform);
    Data.PutU32At(Start + *C.AcceptedAtUs, kAuthorizedOffset, 1);
    EXPECT_EQ(Check(), EFI_SUCCESS);
    EXPECT_EQ(Stalls(), C.Stalls);
    EXPECT_EQ(Platform.NowUs() - Start, C.Stalls * 100000);
    // Acceptance ends the check before it reads any I/O port.
    EXPECT_EQ(Count("hw", "io_read"), 0u);
    EXPECT_EQ(mNetworkCardCheckPending, FALSE);
    Uninstall(gPlatformDataProtocolGuid);
  }
}

TEST_F(NetworkCardCheckTest, ARejectedCardWithBitCClearResetsTheMachineAfterSevenSeconds) {
  Arm();
  InstallPlatformData(Platform);
  C(0);
  // The simulated reset arrives as an exception, so reaching the line after Check() means that no
  // reset took place.
  try {
    Check();
    ADD_FAILURE() << "the check returned";
  } catch (const BootEnded &E) {
    EXPECT_EQ(E.Type, EfiResetWarm);
    EXPECT_EQ(E.Status, EFI_SUCCESS);
  }
  EXPECT_EQ(Stalls(), 70u);
  EXPECT_EQ(Platform.NowUs(), 7000000u);
  EXPECT_EQ(PortAccesses(), (std::vector<std::string>{"io_write 0x15EC", "io_read 0x15EE"}));
  EXPECT_EQ(mNetworkCardCheckPending, TRUE);
}

struct MessageCase {
  const char *Name;
  bool Pcd;                        // the PCD protocol is installed
  bool SkipMessage;                // PCD 270
  std::optional<EFI_STATUS> Post;  // the POST message service and its answer; nullopt: absent
  bool Returns;                    // otherwise the boot stops in an endless loop
  size_t Messages;
};
// GoogleTest calls this to show the parameter by name in its output.
void PrintTo(const MessageCase &C, std::ostream *Os) { *Os << C.Name; }

class RejectedCardWithBitCTest : public NetworkCardCheckTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(RejectedCardWithBitCTest, ReportsError1802OrStopsTheBoot) {
  const MessageCase &M = GetParam();
  Arm();
  InstallPlatformData(Platform);
  C(1);
  if (M.Pcd) InstallPcd(Platform).Bools[270] = M.SkipMessage;
  // Stays null when the service is absent, which the count below takes as zero messages.
  PostMessageFake *Post = nullptr;
  if (M.Post) {
    Post = &InstallPostMessage(Platform);
    Post->Result = *M.Post;
  }
  // An endless loop surfaces as an exception, so this turns true only if Check() really came back.
  bool Returned = false;
  try {
    EXPECT_EQ(Check(), EFI_SUCCESS);
    Returned = true;
  } catch (const EndlessLoop &) {
  }
  EXPECT_EQ(Returned, M.Returns);
  EXPECT_EQ(mNetworkCardCheckPending, M.Returns ? FALSE : TRUE);
  EXPECT_EQ(Count("reset", "reset"), 0u);
  EXPECT_EQ(Count("sibling", "pcd_get_bool"), M.Pcd ? 1u : 0u);
  // Must be an ASSERT: a wrong count has to end the test before Messages[0] is read from a
  // possibly empty list.
  ASSERT_EQ(Post ? Post->Messages.size() : 0u, M.Messages);
  if (M.Messages == 0) return;
  const PostMessageFake::Message &Sent = Post->Messages[0];
  EXPECT_EQ(Sent.CodeType, 0x90000002u);
  EXPECT_EQ(Sent.CodeValue, 0x018C1802u);
  EXPECT_EQ(Sent.Arg3, 2u);
  EXPECT_EQ(Sent.Arg4, 20u);
  EXPECT_EQ(Sent.CallerHandle, Platform.ImageHandle());
  EXPECT_EQ(Sent.Code, "1010");
  EXPECT_EQ(Sent.Text, u"1802: Unauthorized network card is plugged in - Power off and remove the network card.");
  EXPECT_EQ(Sent.Text.size(), 86u);
  EXPECT_EQ(Sent.Reserved, nullptr);
}

// The boot goes on if PCD 270 is TRUE or the message service answers EFI_SUCCESS. The first row
// has a working service yet expects no message, so the PCD is decided first.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedCardWithBitCTest,
    ::testing::Values(MessageCase{"Pcd270LetsTheBootGoOn", true, true, EFI_SUCCESS, true, 0},
                      MessageCase{"MessageTaken", true, false, EFI_SUCCESS, true, 1},
                      MessageCase{"MessageRefused", true, false, EFI_DEVICE_ERROR, false, 1},
                      MessageCase{"NoMessageService", true, false, std::nullopt, false, 0},
                      // Without the PCD protocol the message is shown rather than the PCD read.
                      MessageCase{"NoPcdProtocol", false, false, EFI_SUCCESS, true, 1}));

}  // namespace
}  // namespace sim::testing
