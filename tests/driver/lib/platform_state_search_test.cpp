// The platform state instance search that the connect check and the capsule check share: the
// last instance of each kind wins, every call starts afresh, and an instance that cannot be
// opened, is NULL or lacks a member its caller needs is not there at all, though the caller
// learns that one of its kinds (or of any kind, for a NULL interface) could not be asked.
#include "lib/firmware_helpers.h"
#include "lib/platform_state_search.h"
#include "sim/siblings/platform_state_fake.h"
#include "tests/support/driver_test.h"

namespace sim::testing {
namespace {

class PlatformStateSearchTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }
  EFI_STATUS Search(BOOLEAN NeedsRefresh) { return FindPlatformStateInstances(kKinds, Found, 2, NeedsRefresh, &Unaskable); }

  const EFI_GUID *const kKinds[2] = {&gPlatformStateKindAGuid, &gPlatformStateKindBGuid};
  PLATFORM_STATE_PROTOCOL Earlier{};
  PLATFORM_STATE_PROTOCOL *Found[2] = {&Earlier, &Earlier};
  BOOLEAN Unaskable = 2;
};

TEST_F(PlatformStateSearchTest, NoHandleClearsEveryEntry) {
  EXPECT_EQ(Search(FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(Found[0], nullptr);
  EXPECT_EQ(Found[1], nullptr);
}

TEST_F(PlatformStateSearchTest, TheLastInstanceOfAKindWinsAndKindsNotFoundAreNull) {
  InstallPlatformState(Platform, gPlatformStateKindBGuid, {1}, "B1");
  const EFI_GUID Other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  InstallPlatformState(Platform, Other, {1}, "other");
  PlatformStateFake &B2 = InstallPlatformState(Platform, gPlatformStateKindBGuid, {0}, "B2");
  EXPECT_EQ(Search(FALSE), EFI_SUCCESS);
  EXPECT_EQ(Found[0], nullptr);
  EXPECT_EQ(Found[1], B2.Interface());
  EXPECT_EQ(Unaskable, FALSE);
  EXPECT_EQ(ReadPlatformState(Found[1], 0), 0u);
  // The handle buffer was freed (the fixture checks the pool), and every instance was opened
  // for the driver image; nothing was called while searching.
  EXPECT_EQ(Platform.Log().Ops("protocol", "open_protocol").size(), 3u);
  EXPECT_EQ(Platform.Log().Ops("sibling", "get_state").size(), 1u);
}

TEST_F(PlatformStateSearchTest, AnInstanceUninstalledSinceTheLastCallIsNotFound) {
  PlatformStateFake &A = InstallPlatformState(Platform, gPlatformStateKindAGuid, {1});
  InstallPlatformState(Platform, gPlatformStateKindBGuid, {1});
  ASSERT_EQ(Search(TRUE), EFI_SUCCESS);
  ASSERT_EQ(Found[0], A.Interface());
  for (EFI_HANDLE Handle : Platform.Handles().Handles(&gPlatformStateProtocolGuid)) {
    Platform.Handles().Uninstall(Handle, gPlatformStateProtocolGuid, A.Interface());
  }
  EXPECT_EQ(Search(TRUE), EFI_SUCCESS);
  EXPECT_EQ(Found[0], nullptr);
  EXPECT_NE(Found[1], nullptr);
}

// An instance with a NULL interface or a NULL member, installed after a sound instance of the
// same kind, is passed over, so the sound one is found.
struct NullCase {
  const char *Name;
  bool NullInterface;
  bool NullGetState;
  bool NullRefresh;
  BOOLEAN NeedsRefresh;
  bool TakesTheLaterOne;
  bool OtherKind = false;  // the later instance is of a kind not asked for
};
void PrintTo(const NullCase &C, std::ostream *Out) { *Out << C.Name; }

class PlatformStateNullTest : public PlatformStateSearchTest, public ::testing::WithParamInterface<NullCase> {};

TEST_P(PlatformStateNullTest, ANullInterfaceOrMemberIsPassedOver) {
  const NullCase &C = GetParam();
  PlatformStateFake &Sound = InstallPlatformState(Platform, gPlatformStateKindAGuid, {1}, "sound");
  PLATFORM_STATE_PROTOCOL *Later = nullptr;
  if (C.NullInterface) {
    Platform.InstallProtocol(gPlatformStateProtocolGuid, nullptr, "NULL interface");
  } else {
    const EFI_GUID Other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    Later = InstallPlatformState(Platform, C.OtherKind ? Other : gPlatformStateKindAGuid, {1}, "later").Interface();
    if (C.NullGetState) Later->GetState = nullptr;
    if (C.NullRefresh) Later->Refresh = nullptr;
  }
  EXPECT_EQ(Search(C.NeedsRefresh), EFI_SUCCESS);
  EXPECT_EQ(Found[0], C.TakesTheLaterOne ? Later : Sound.Interface());
  EXPECT_EQ(Found[1], nullptr);
  EXPECT_EQ(Unaskable, C.TakesTheLaterOne || C.OtherKind ? FALSE : TRUE);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlatformStateNullTest,
                         ::testing::Values(NullCase{"NullInterface", true, false, false, FALSE, false},
                                           NullCase{"NullGetState", false, true, false, FALSE, false},
                                           NullCase{"NullGetStateWithRefreshNeeded", false, true, false, TRUE, false},
                                           NullCase{"NullRefreshWhenNeeded", false, false, true, TRUE, false},
                                           NullCase{"NullRefreshWhenNotNeeded", false, false, true, FALSE, true},
                                           NullCase{"NullGetStateOfAnotherKind", false, true, false, FALSE, false, true}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace sim::testing
