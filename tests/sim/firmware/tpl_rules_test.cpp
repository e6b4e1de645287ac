// The UEFI limits on the TPL a service is called at, and the rules of the TPL services
// themselves: each breach is one misuse naming the service, the rule and the driver function
// that broke it; a call at or below its limit is none.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "sim/firmware/platform.h"
#include "sim/firmware/tpl_rules.h"
#include "tests/support/driver_test.h"

// Stand for driver functions: global namespace, as the driver's functions are.
__attribute__((noinline)) void DriverCallsGetVariable() {
  // A size of 0 and no buffer are enough: the status is dropped, and only the TPL of the call
  // matters.
  UINTN Size = 0;
  sim::Platform::Current().RuntimeServices()->GetVariable(u"BootOrder", &gEfiDevicePathProtocolGuid, nullptr, &Size, nullptr);
}
// Kept out of line so that it has a stack frame of its own, from which the misuse takes the
// caller's name.
__attribute__((noinline)) void DriverLowersWithRaiseTpl() { sim::Platform::Current().BootServices()->RaiseTPL(TPL_APPLICATION); }

namespace sim::testing {
namespace {

// Service is both the key looked up in the limit table and the name expected in the misuse. Call
// runs up to twice and must break no other rule, because exactly one misuse is expected.
struct LimitCase {
  const char *Service;
  EFI_TPL Limit;
  std::function<void(Platform &)> Call;
};

// GoogleTest finds this by argument type and prints the service name instead of the raw bytes of
// the case.
void PrintTo(const LimitCase &C, std::ostream *Out) { *Out << C.Service; }

const EFI_GUID kAbsent = {0x0BADF00D, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

const LimitCase kLimits[] = {
    {"GetVariable", TPL_CALLBACK,
     [](Platform &P) {
       UINTN Size = 0;
       P.RuntimeServices()->GetVariable(u"X", &kAbsent, nullptr, &Size, nullptr);
     }},
    {"GetNextVariableName", TPL_CALLBACK,
     [](Platform &P) {
       // An empty name starts the walk from the first variable.
       CHAR16 Name[8] = {};
       UINTN Size = sizeof(Name);
       EFI_GUID Guid{};
       P.RuntimeServices()->GetNextVariableName(&Size, Name, &Guid);
     }},
    {"SetVariable", TPL_CALLBACK, [](Platform &P) { P.RuntimeServices()->SetVariable(u"X", &kAbsent, 0, 0, nullptr); }},
    {"ConnectController", TPL_CALLBACK,
     [](Platform &P) { P.BootServices()->ConnectController(P.ImageHandle(), nullptr, nullptr, FALSE); }},
    {"DisconnectController", TPL_CALLBACK,
     [](Platform &P) { P.BootServices()->DisconnectController(P.ImageHandle(), nullptr, nullptr); }},
    {"AllocatePool", TPL_NOTIFY,
     [](Platform &P) {
       VOID *Buffer = nullptr;
       P.BootServices()->AllocatePool(EfiBootServicesData, 8, &Buffer);
       // Freed through the pool itself, not the FreePool service, which has the same limit and
       // would log a second misuse.
       P.Pool().Free(Buffer);
     }},
    {"FreePool", TPL_NOTIFY,
     [](Platform &P) {
       VOID *Buffer = nullptr;
       // The reverse of the case above: the buffer comes straight from the pool, so only FreePool
       // is checked.
       P.Pool().Allocate(8, &Buffer);
       P.BootServices()->FreePool(Buffer);
     }},
    {"LocateProtocol", TPL_NOTIFY,
     [](Platform &P) {
       VOID *Interface = nullptr;
       P.BootServices()->LocateProtocol(&kAbsent, nullptr, &Interface);
     }},
    {"HandleProtocol", TPL_NOTIFY,
     [](Platform &P) {
       VOID *Interface = nullptr;
       P.BootServices()->HandleProtocol(P.ImageHandle(), &kAbsent, &Interface);
     }},
    {"InstallMultipleProtocolInterfaces", TPL_NOTIFY,
     [](Platform &P) {
       EFI_HANDLE Handle = nullptr;
       // Static because the protocol stays installed after the lambda returns, and its address
       // must remain valid.
       static UINT8 Interface;
       P.BootServices()->InstallMultipleProtocolInterfaces(&Handle, &kAbsent, &Interface, nullptr);
     }},
    {"ConOut.OutputString", TPL_NOTIFY, [](Platform &P) { P.SystemTable()->ConOut->OutputString(P.SystemTable()->ConOut, u"x"); }},
    {"Stall", TPL_HIGH_LEVEL, [](Platform &P) { P.BootServices()->Stall(1); }},
};

class TplLimitTest : public DriverTest, public ::testing::WithParamInterface<LimitCase> {};

// Calls the service at its limit, then one level above. The log is not cleared in between, so the
// single misuse at the end belongs to the second call.
TEST_P(TplLimitTest, AboveItsLimitAServiceIsAMisuseAndAtItsLimitNone) {
  const LimitCase &C = GetParam();
  ASSERT_EQ(ServiceTplLimit(C.Service), C.Limit);
  const EFI_TPL Old = Platform.Events().Raise(C.Limit);
  C.Call(Platform);
  EXPECT_TRUE(Misuses().empty()) << Join(Misuses());
  // No TPL lies above TPL_HIGH_LEVEL, so there is no breach to try.
  if (C.Limit == TPL_HIGH_LEVEL) {
    Platform.Events().Restore(Old);
    return;
  }
  // For a limit of TPL_CALLBACK, which is 8, this is level 9. It has no name, so the rule reads
  // "called at TPL 9, above its limit TPL_CALLBACK".
  Platform.Events().Raise(C.Limit + 1);
  C.Call(Platform);
  // Restored before the assertions, since a failed ASSERT leaves the test at once.
  Platform.Events().Restore(Old);
  const auto Found = Platform.Log().OfKind("misuse");
  ASSERT_EQ(Found.size(), 1u) << Join(Misuses());
  EXPECT_EQ(Found[0].Data["service"], C.Service);
  EXPECT_EQ(Found[0].Data["rule"], "called at TPL " + std::to_string(C.Limit + 1) + ", above its limit " + TplName(C.Limit));
  // The fixture fails a test that ends with a misuse, so expected ones must be forgiven.
  ForgiveMisuse();
}

INSTANTIATE_TEST_SUITE_P(Services, TplLimitTest, ::testing::ValuesIn(kLimits));

class TplRulesTest : public DriverTest {};

TEST_F(TplRulesTest, TheMisuseNamesTheDriverFunctionThatCalled) {
  Platform.Events().Raise(TPL_NOTIFY);
  DriverCallsGetVariable();
  Platform.Events().Restore(TPL_APPLICATION);
  const auto Found = Platform.Log().OfKind("misuse");
  ASSERT_EQ(Found.size(), 1u);
  EXPECT_EQ(Found[0].Text, "GetVariable: called at TPL_NOTIFY, above its limit TPL_CALLBACK (called from DriverCallsGetVariable)");
  ForgiveMisuse();
}

TEST_F(TplRulesTest, ServicesWithoutALimitOfTheTableAreNotChecked) {
  // No value means that the table sets no limit, which differs from a limit of TPL_APPLICATION.
  EXPECT_EQ(ServiceTplLimit("SignalEvent"), std::nullopt);
  EXPECT_EQ(ServiceTplLimit("LoadImage"), std::nullopt);
  Platform.Events().Raise(TPL_NOTIFY);
  EFI_EVENT Event = nullptr;
  Platform.BootServices()->CreateEvent(0, 0, nullptr, nullptr, &Event);
  Platform.BootServices()->CloseEvent(Event);
  Platform.Events().Restore(TPL_APPLICATION);
  EXPECT_TRUE(Misuses().empty()) << Join(Misuses());
}

TEST_F(TplRulesTest, RaiseTplToALowerLevelAndRestoreTplToAHigherOneAreMisuses) {
  Platform.Events().Raise(TPL_CALLBACK);
  DriverLowersWithRaiseTpl();
  // The rule expected for this call names TPL_APPLICATION as the current level, so the unlawful
  // RaiseTPL before it did lower the TPL, besides being reported.
  Platform.BootServices()->RestoreTPL(TPL_NOTIFY);
  Platform.Events().Restore(TPL_APPLICATION);
  const auto Found = Platform.Log().OfKind("misuse");
  ASSERT_EQ(Found.size(), 2u) << Join(Misuses());
  EXPECT_EQ(Found[0].Text, "RaiseTPL: to TPL_APPLICATION, below the current TPL_CALLBACK (called from DriverLowersWithRaiseTpl)");
  EXPECT_EQ(Found[1].Data["service"], "RestoreTPL");
  EXPECT_EQ(Found[1].Data["rule"], "to TPL_NOTIFY, above the current TPL_APPLICATION");
  ForgiveMisuse();
}

VOID EFIAPI NotifyThatLeavesTheTplRaised(EFI_EVENT, VOID *) { gBS->RaiseTPL(TPL_HIGH_LEVEL); }
// RaiseTPL returns the previous level, which goes straight back to RestoreTPL.
VOID EFIAPI NotifyThatRestoresWhatItRaised(EFI_EVENT, VOID *) { gBS->RestoreTPL(gBS->RaiseTPL(TPL_HIGH_LEVEL)); }

TEST_F(TplRulesTest, ANotifyFunctionMustReturnAtTheTplItWasCalledAt) {
  // The notify functions and the loop below call through gBS, so it must be set first.
  Platform.AttachDriverGlobals();
  for (EFI_EVENT_NOTIFY Notify : {NotifyThatRestoresWhatItRaised, NotifyThatLeavesTheTplRaised}) {
    EFI_EVENT Event = nullptr;
    ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, &Event), EFI_SUCCESS);
    // At TPL_APPLICATION nothing holds back a TPL_CALLBACK notification, so it runs before the
    // event is closed.
    gBS->SignalEvent(Event);
    gBS->CloseEvent(Event);
  }
  // The simulator puts the TPL back even after the function that left it raised.
  EXPECT_EQ(Platform.Events().CurrentTpl(), TPL_APPLICATION);
  const auto Found = Platform.Log().OfKind("misuse");
  ASSERT_EQ(Found.size(), 1u) << Join(Misuses());
  EXPECT_EQ(Found[0].Data["service"], "notify function");
  EXPECT_EQ(Found[0].Data["rule"], "returned at TPL_HIGH_LEVEL, called at TPL_CALLBACK");
  // Searched for as a part, because the function sits in a namespace and its symbol can hold more
  // than the bare name.
  EXPECT_NE(Found[0].Data["caller"].get<std::string>().find("NotifyThatLeavesTheTplRaised"), std::string::npos);
  ForgiveMisuse();
}

// The fixture itself: a test that asserts nothing else still fails on a misuse.
class FixtureUnderTest : public DriverTest {
 public:
  // GoogleTest's base class leaves this pure virtual; the empty body lets a test create the
  // fixture by hand.
  void TestBody() override {}
  using DriverTest::Platform;
  using DriverTest::TearDown;
};

// Builds its own fixture inside a plain function, because the statement given to
// EXPECT_NONFATAL_FAILURE cannot use the local variables of the test.
void RunATestThatMisusesAService() {
  FixtureUnderTest T;
  T.Platform.RecordMisuse("SetVariable", "a rule", "SomeDriverFunction");
  // Called by hand, since GoogleTest does not run this object; this is where the misuse becomes a
  // failure.
  T.TearDown();
}

TEST(DriverFixtureTest, AnyMisuseFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(RunATestThatMisusesAService(), "SetVariable: a rule (called from SomeDriverFunction)");
}

}  // namespace
}  // namespace sim::testing
