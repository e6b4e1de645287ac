#include "boot_manager_callback.h"
#include "cases.h"
#include "checks.h"
#include "console.h"
#include "fake_registry.h"
#include "hook_call.h"

namespace hook_harness {
namespace {
// What one call must do: its result, the event group it signals, and how many Id 5
// registrations it adds.
struct CallExpectation {
  UINT8 Result;
  EventGroup Signals;
  UINT8 Id5Registrations;
};

constexpr UINTN kPhases = 4;  // 0 and 3 lie outside the two phases the table knows

struct DispatchRow {
  UINT32 HookId;
  CallExpectation ByPhase[kPhases];
};

constexpr CallExpectation kNothing = {1, kNoGroup, 0};

constexpr DispatchRow kDispatchRows[] = {
    // HookId   phase 0    phase 1                     phase 2                   phase 3
    {0x10011, {kNothing, kNothing, {1, kGroup10011, 0}, kNothing}},
    {0x10021, {kNothing, kNothing, {1, kGroup10021, 0}, kNothing}},
    {0x10022, {kNothing, {3, kNoGroup, 1}, kNothing, kNothing}},
    {0x10030, {kNothing, {1, kGroup10030, 0}, kNothing, kNothing}},
    {0x10020, {kNothing, kNothing, {1, kGroup10020, 0}, kNothing}},
    {0x10012, {kNothing, kNothing, {1, kGroup10012, 0}, kNothing}},
    {0x10029, {kNothing, kNothing, kNothing, kNothing}},
    {0x10037, {kNothing, kNothing, kNothing, kNothing}},
    {0x10015, {kNothing, kNothing, kNothing, kNothing}},
    {0x10018, {kNothing, {1, kGroup10018, 0}, kNothing, kNothing}},
    {0x10038, {kNothing, kNothing, kNothing, kNothing}},
    // Ids in no row of the driver's table.
    {0x00000, {kNothing, kNothing, kNothing, kNothing}},
    {0x10010, {kNothing, kNothing, kNothing, kNothing}},
    {0x10039, {kNothing, kNothing, kNothing, kNothing}},
    {0xFFFFFFFF, {kNothing, kNothing, kNothing, kNothing}},
};

// The whole table runs twice: the dispatcher keeps no state between calls, so the second pass
// must look like the first, and hook 0x10022 registers again each time.
constexpr UINTN kPasses = 2;

VOID RunCall(const PLATFORM_HOOK_PROTOCOL &Hook, UINTN Pass, UINT32 HookId, UINT32 Phase,
             const CallExpectation &Expected) {
  TextLine Where;
  Where.Append(u"pass ").AppendDec(Pass).Append(u" hook ").AppendHex(HookId).Append(u" phase ").AppendDec(Phase);
  const MemberCounts Before = SnapshotMemberCounts();
  const UINTN Id5Before = RegistrationCountForId(BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS);

  const HookCallOutcome Outcome = CallHookAt(Hook, HookId, Phase, TPL_APPLICATION);

  CheckEqual(Where.Text(), u"result", Expected.Result, Outcome.Result);
  CheckGroupsSignalled(Where.Text(), Before, Outcome.MembersAfter, Expected.Signals);
  CheckEqualDecimal(Where.Text(), u"new Id 5 registrations", Expected.Id5Registrations,
             RegistrationCountForId(BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS) - Id5Before);
  CheckEqualDecimal(Where.Text(), u"TPL after the call", TPL_APPLICATION, Outcome.TplAfter);
}
}  // namespace

VOID RunDispatchCases(const PLATFORM_HOOK_PROTOCOL &Hook) {
  UINTN ExpectedId5 = 0;
  for (UINTN Pass = 1; Pass <= kPasses; ++Pass) {
    for (const DispatchRow &Row : kDispatchRows) {
      for (UINT32 Phase = 0; Phase < kPhases; ++Phase) {
        RunCall(Hook, Pass, Row.HookId, Phase, Row.ByPhase[Phase]);
        ExpectedId5 += Row.ByPhase[Phase].Id5Registrations;
      }
    }
  }
  constexpr const CHAR16 *kWhere = u"after the dispatch cases";
  CheckEqualDecimal(kWhere, u"Id 5 registrations", ExpectedId5, RegistrationCountForId(BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS));
  CheckEqualDecimal(kWhere, u"Id 6 registrations", 1, RegistrationCountForId(BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE));
  CheckEqualDecimal(kWhere, u"registrations dropped by the record", 0, RegistrationsDropped());
}

}  // namespace hook_harness
