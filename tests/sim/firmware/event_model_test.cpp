// The simulated DXE core's TPL rules: pending notifications run on the way down, highest TPL
// first and in signal order within a level; a group signal reaches every member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/firmware/event_model.h"

namespace sim {
namespace {

// Checks the order in which simulated events notify. Every event made by the fixture uses Note,
// which appends the event's name and the TPL it ran at to gRan, so a test raises the TPL, signals,
// restores and then compares the list. Note is a plain function without access to the fixture, so
// it reaches the model through gModel, which SetUp points at the current test's model.
std::vector<std::string> gRan;
EventModel *gModel;

// The level is read while the notification runs, so "n1@16" shows that the model raised the TPL to
// the event's own level, TPL_NOTIFY, for the call.
VOID EFIAPI Note(EFI_EVENT, VOID *Context) {
  gRan.push_back(std::string(static_cast<const char *>(Context)) + "@" + std::to_string(gModel->CurrentTpl()));
}

class EventModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gRan.clear();
    gModel = &Model;
  }
  // The name travels as the event's context pointer and is read only when the notification runs,
  // so it must outlive the event; the tests pass string literals.
  EFI_EVENT Make(EFI_TPL Tpl, const char *Name, const EFI_GUID *Group = nullptr) {
    EFI_EVENT E = nullptr;
    EXPECT_EQ(Model.Create(EVT_NOTIFY_SIGNAL, Tpl, Note, const_cast<char *>(Name), Group, &E), EFI_SUCCESS);
    return E;
  }
  EventModel Model;
};

constexpr EFI_GUID kGroup = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

TEST_F(EventModelTest, PendingNotificationsRunHighestTplFirstInSignalOrderOnTheWayDown) {
  EFI_EVENT C1 = Make(TPL_CALLBACK, "c1"), N1 = Make(TPL_NOTIFY, "n1"), C2 = Make(TPL_CALLBACK, "c2");
  const EFI_TPL Old = Model.Raise(TPL_HIGH_LEVEL);
  Model.Signal(C1);
  Model.Signal(N1);
  Model.Signal(C2);
  EXPECT_TRUE(gRan.empty());
  Model.Restore(Old);
  // n1 was signalled after c1 but has the higher TPL and goes first; c1 and c2 share level 8 and
  // keep the order of their signals.
  EXPECT_EQ(gRan, (std::vector<std::string>{"n1@16", "c1@8", "c2@8"}));
  EXPECT_EQ(Model.CurrentTpl(), TPL_APPLICATION);
}

TEST_F(EventModelTest, RestoringToAMiddleLevelLeavesLowerNotificationsQueued) {
  EFI_EVENT C = Make(TPL_CALLBACK, "c"), N = Make(TPL_NOTIFY, "n");
  Model.Raise(TPL_HIGH_LEVEL);
  Model.Signal(C);
  Model.Signal(N);
  // Only notifications above the restored level run: 16 is above 8, while c, at 8 itself, has to
  // wait for the next restore.
  Model.Restore(TPL_CALLBACK);
  EXPECT_EQ(gRan, (std::vector<std::string>{"n@16"}));
  Model.Restore(TPL_APPLICATION);
  EXPECT_EQ(gRan, (std::vector<std::string>{"n@16", "c@8"}));
}

TEST_F(EventModelTest, SignalBelowTheNotifyTplRunsAtOnceAndASignalledEventQueuesOnce) {
  EFI_EVENT C = Make(TPL_CALLBACK, "c");
  Model.Signal(C);
  EXPECT_EQ(gRan, (std::vector<std::string>{"c@8"}));
  Model.Raise(TPL_NOTIFY);
  Model.Signal(C);
  Model.Signal(C);
  Model.Restore(TPL_APPLICATION);
  // One run came from the signal at the start and one from the two signals made while the TPL was
  // raised.
  EXPECT_EQ(gRan.size(), 2u);
}

TEST_F(EventModelTest, GroupSignalReachesEveryMemberAndClosingDropsAPendingOne) {
  EFI_EVENT A = Make(TPL_CALLBACK, "a", &kGroup);
  Make(TPL_NOTIFY, "b", &kGroup);
  EFI_EVENT Other = Make(TPL_NOTIFY, "other");
  (void)Other;
  Model.Raise(TPL_HIGH_LEVEL);
  Model.Signal(A);
  // Signalling A queued both group members; closing it withdraws its own notification and leaves
  // that of b, and "other" is in no group and was not signalled.
  EXPECT_EQ(Model.Close(A), EFI_SUCCESS);
  Model.Restore(TPL_APPLICATION);
  EXPECT_EQ(gRan, (std::vector<std::string>{"b@16"}));
  EXPECT_EQ(Model.Signal(A), EFI_INVALID_PARAMETER);
}

TEST_F(EventModelTest, CreateRefusesNotifyEventsWithoutFunctionOrWithABadTpl) {
  EFI_EVENT E = nullptr;
  EXPECT_EQ(Model.Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, nullptr, &E), EFI_INVALID_PARAMETER);
  // A notification has to run above TPL_APPLICATION and at most at TPL_HIGH_LEVEL, which is 31, so
  // 32 in the next check is one too many.
  EXPECT_EQ(Model.Create(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, Note, nullptr, nullptr, &E), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Model.Create(EVT_NOTIFY_SIGNAL, 32, Note, nullptr, nullptr, &E), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace sim
