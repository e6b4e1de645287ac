// StartupAllAPs as the PI rules give it: one processor after another or all at once in an
// order the scenario chooses, blocking or not, and the time-out with its list of the
// processors it stopped.
#include <gtest/gtest.h>

#include "sim/firmware/platform.h"
#include "sim/scenario/protocol_configs.h"
#include "sim/siblings/mp_services_fake.h"

namespace sim {
namespace {

struct Ran {
  unsigned Cpu;
  uint64_t AtUs;
};
std::vector<Ran> gRan;

VOID EFIAPI Record(VOID *Argument) {
  Platform &P = Platform::Current();
  gRan.push_back({P.Bus().CurrentProcessor(), P.NowUs()});
  if (Argument != nullptr) ++*static_cast<int *>(Argument);
}

class MpServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gRan.clear();
    P.Bus().SetProcessorCount(4);
    Mp.RunUs = 1000;
    Mp.Install(P);
  }
  EFI_STATUS Startup(BOOLEAN SingleThread, EFI_EVENT Event = nullptr, UINTN Timeout = 0, UINTN **Failed = nullptr) {
    return Mp.Interface()->StartupAllAPs(Mp.Interface(), Record, SingleThread, Event, Timeout, &Calls, Failed);
  }
  std::vector<unsigned> Order() const {
    std::vector<unsigned> Out;
    for (const Ran &R : gRan) Out.push_back(R.Cpu);
    return Out;
  }
  EFI_EVENT NewEvent() {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(P.BootServices()->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Event), EFI_SUCCESS);
    return Event;
  }
  Platform P;
  MpServicesFake Mp;
  int Calls = 0;
};

TEST_F(MpServicesTest, BlockingCallsRunInAscendingOrderOrAllAtOnceInTheChosenOrder) {
  EXPECT_EQ(Startup(TRUE), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<unsigned>{1, 2, 3}));
  EXPECT_EQ(gRan[2].AtUs, 2000u);  // one after another
  EXPECT_EQ(P.NowUs(), 3000u);
  EXPECT_EQ(Calls, 3);

  const struct {
    const char *Order;
    nlohmann::json Config;
    std::vector<unsigned> Expected;
  } Cases[] = {
      {"by default descending", nlohmann::json::object(), {3, 2, 1}},
      {"ascending", {{"order", "ascending"}}, {1, 2, 3}},
      {"as listed, the rest descending", {{"order", {2}}}, {2, 3, 1}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Order);
    Mp.Configure(ReadMpServicesConfig(C.Config));
    gRan.clear();
    const uint64_t Before = P.NowUs();
    EXPECT_EQ(Startup(FALSE), EFI_SUCCESS);
    EXPECT_EQ(Order(), C.Expected);
    EXPECT_EQ(P.NowUs() - Before, 1000u);  // at the same time
  }
}

TEST_F(MpServicesTest, ANonBlockingCallReturnsFirstAndSignalsItsEventWhenTheProceduresAreDone) {
  Mp.StartAfterUs = 500;
  const EFI_EVENT Event = NewEvent();
  EXPECT_EQ(Startup(TRUE, Event), EFI_SUCCESS);
  EXPECT_TRUE(gRan.empty());  // nothing ran before the call returned
  EXPECT_TRUE(Mp.Busy());
  EXPECT_EQ(Startup(TRUE), EFI_NOT_READY);
  P.BootServices()->Stall(1600);  // processor 1 is done at 1500 us
  EXPECT_EQ(Order(), (std::vector<unsigned>{1}));
  EXPECT_EQ(P.BootServices()->CheckEvent(Event), EFI_NOT_READY);
  P.BootServices()->Stall(2000);
  EXPECT_EQ(Order(), (std::vector<unsigned>{1, 2, 3}));
  EXPECT_FALSE(Mp.Busy());
  EXPECT_EQ(P.BootServices()->CheckEvent(Event), EFI_SUCCESS);

  // Never waited for: done at the latest when the call that started them returns.
  gRan.clear();
  EXPECT_EQ(Startup(FALSE, Event), EFI_SUCCESS);
  EXPECT_TRUE(gRan.empty());
  Mp.FinishRunning(P);
  EXPECT_EQ(Order(), (std::vector<unsigned>{3, 2, 1}));
}

TEST_F(MpServicesTest, TheTimeOutStopsTheProcessorsThatWouldNotFinishAndListsThem) {
  UINTN *Failed = reinterpret_cast<UINTN *>(0x1);
  EXPECT_EQ(Startup(TRUE, nullptr, 2500, &Failed), EFI_TIMEOUT);
  EXPECT_EQ(Order(), (std::vector<unsigned>{1, 2}));
  EXPECT_EQ(P.NowUs(), 2500u);
  ASSERT_NE(Failed, nullptr);
  EXPECT_EQ(Failed[0], 3u);
  EXPECT_EQ(Failed[1], MpServicesFake::kEndOfCpuList);
  EXPECT_EQ(P.Pool().SizeOf(Failed), 2 * sizeof(UINTN));  // the caller's to free
  EXPECT_EQ(P.BootServices()->FreePool(Failed), EFI_SUCCESS);

  // All finish in time: the list is NULL. Not blocking: the event comes at the time-out.
  gRan.clear();
  EXPECT_EQ(Startup(FALSE, nullptr, 1000, &Failed), EFI_SUCCESS);
  EXPECT_EQ(Failed, nullptr);
  const EFI_EVENT Event = NewEvent();
  gRan.clear();
  const uint64_t Start = P.NowUs();
  EXPECT_EQ(Startup(TRUE, Event, 1500, &Failed), EFI_SUCCESS);
  P.BootServices()->Stall(1200);
  EXPECT_EQ(P.BootServices()->CheckEvent(Event), EFI_NOT_READY);
  P.BootServices()->Stall(400);
  EXPECT_EQ(P.BootServices()->CheckEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<unsigned>{1}));
  EXPECT_GE(P.NowUs() - Start, 1500u);
  ASSERT_NE(Failed, nullptr);
  EXPECT_EQ(Failed[0], 2u);
  EXPECT_EQ(Failed[1], 3u);
  EXPECT_EQ(Failed[2], MpServicesFake::kEndOfCpuList);
  P.BootServices()->FreePool(Failed);
  EXPECT_EQ(P.Pool().OutstandingNotResident(), 0u);
}

TEST_F(MpServicesTest, AWaitEventThatIsNoEventIsAMisuse) {
  int NotAnEvent = 0;
  EXPECT_EQ(Startup(TRUE, &NotAnEvent), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(gRan.empty());
  ASSERT_EQ(P.Log().OfKind("misuse").size(), 1u);
  EXPECT_EQ(P.Log().OfKind("misuse")[0].Data["rule"], "WaitEvent is not an event");
}

}  // namespace
}  // namespace sim
