// The six event-group hooks: members have run, in TPL order, when the hook call returns, and
// the caller's TPL is back.
#include "core/event_groups.h"
#include "platform_guids.h"
#include "sim/scenario/scenario.h"
#include "tests/support/driver_test.h"

namespace sim::testing {
namespace {

// The driver is started for each test, and hooks are then called through the platform. Group
// members write their label and TPL to the event log, from which the tests read what ran between a
// hook's call and its return.
class EventGroupsTest : public DriverTest {
 protected:
  void SetUp() override { Platform.StartDriver(); }
  void AddMember(const EFI_GUID &Group, EFI_TPL Tpl, const std::string &Label) {
    ScenarioStep Step;
    Step.What = ScenarioStep::Kind::GroupMember;
    Step.Guid = Group;
    Step.Tpl = Tpl;
    Step.Label = Label;
    RunStep(Platform, Step);
  }
  // "label@tpl" of each member run, in order, after the last hook call started.
  std::vector<std::string> MembersRunInLastCall() const {
    std::vector<std::string> Out;
    // The scan ends at the first "returned" event, so the log should hold a single hook call; the
    // tests clear it just before calling. Members that run after the return are left out.
    for (const TraceEvent &E : Platform.Log().Events()) {
      if (E.Kind == "hook" && E.Data.value("op", "") == "call") Out.clear();
      if (E.Kind == "hook" && E.Data.value("op", "") == "returned") break;
      if (E.Kind == "group" && E.Data.value("op", "") == "member_ran") {
        Out.push_back(E.Data["label"].get<std::string>() + "@" + std::to_string(E.Data["tpl"].get<int>()));
      }
    }
    return Out;
  }
};

TEST_F(EventGroupsTest, MembersRunBeforeTheHookReturnsAtAnyCallerTpl) {
  const struct {
    UINT32 Hook, Phase;
    const EFI_GUID &Group;
  } Hooks[] = {{0x10011, 2, gHook10011EventGroupGuid}, {0x10021, 2, gHook10021EventGroupGuid},
               {0x10030, 1, gHook10030EventGroupGuid}, {0x10020, 2, gHook10020EventGroupGuid},
               {0x10012, 2, gHook10012EventGroupGuid}, {0x10018, 1, gHook10018EventGroupGuid}};
  for (const auto &H : Hooks) {
    AddMember(H.Group, TPL_CALLBACK, "callback");
    AddMember(H.Group, TPL_NOTIFY, "notify");
    // A callback-level event cannot be dispatched while the TPL is already TPL_CALLBACK. The
    // second caller therefore shows that such a member still runs inside the hook and is not left
    // queued until the caller lowers its TPL.
    for (EFI_TPL Caller : {TPL_APPLICATION, TPL_CALLBACK}) {
      Platform.Log().Clear();
      EXPECT_EQ(Platform.CallHook(H.Hook, H.Phase, Caller), 1u);
      // 16 is TPL_NOTIFY and 8 is TPL_CALLBACK. The callback member was added first, so the order
      // shown comes from the TPLs and not from the order of creation.
      EXPECT_EQ(MembersRunInLastCall(), (std::vector<std::string>{"notify@16", "callback@8"}))
          << std::hex << H.Hook << " at TPL " << std::dec << Caller;
      EXPECT_EQ(Platform.Log().Ops("hook", "returned").back().Data["tpl_after"], Caller);
    }
    // The other phase signals nothing.
    Platform.Log().Clear();
    // 3 - Phase swaps the two phases: 2 gives 1, and 1 gives 2.
    Platform.CallHook(H.Hook, 3 - H.Phase);
    EXPECT_TRUE(MembersRunInLastCall().empty()) << std::hex << H.Hook;
  }
}

TEST_F(EventGroupsTest, TheHandlersOwnEventIsClosedAndAGroupWithoutMembersIsFine) {
  const size_t OpenBefore = Platform.Events().OpenCount();
  EXPECT_EQ(SignalEventGroup(&gHook10012EventGroupGuid), EFI_SUCCESS);
  EXPECT_EQ(Platform.Events().OpenCount(), OpenBefore);
  EXPECT_EQ(Platform.Log().Ops("event", "close").size(), 1u);
}

TEST_F(EventGroupsTest, AFailedCreateEventExSignalsNothing) {
  AddMember(gHook10018EventGroupGuid, TPL_NOTIFY, "member");
  // Armed after the member exists, so that the failure falls on the event the hook creates for its
  // signal. The hook's result stays 1 all the same.
  Platform.FailNext("CreateEventEx", EFI_OUT_OF_RESOURCES);
  Platform.Log().Clear();
  EXPECT_EQ(Platform.CallHook(0x10018, 1), 1u);
  EXPECT_TRUE(MembersRunInLastCall().empty());
  EXPECT_TRUE(Platform.Log().Ops("event", "signal").empty());
}

}  // namespace
}  // namespace sim::testing
