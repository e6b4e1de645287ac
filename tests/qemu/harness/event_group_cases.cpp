#include "cases.h"
#include "checks.h"
#include "console.h"
#include "hook_call.h"

namespace hook_harness {
namespace {
// The boot manager may call at TPL_CALLBACK; the members, the TPL_CALLBACK one included, must
// still have run when the call returns, and the caller's TPL must be back.
constexpr EFI_TPL kCallerTpls[] = {TPL_APPLICATION, TPL_CALLBACK};
}  // namespace

VOID RunEventGroupCases(const PLATFORM_HOOK_PROTOCOL &Hook) {
  for (UINTN G = 0; G < kEventGroupCount; ++G) {
    const EventGroupHook &Case = kEventGroupHooks[G];
    for (const EFI_TPL CallerTpl : kCallerTpls) {
      TextLine Where;
      Where.Append(u"group hook ").AppendHex(Case.HookId).Append(u" phase ").AppendDec(Case.Phase);
      Where.Append(u" at TPL ").AppendDec(CallerTpl);
      const MemberCounts Before = SnapshotMemberCounts();

      const HookCallOutcome Outcome = CallHookAt(Hook, Case.HookId, Case.Phase, CallerTpl);

      CheckEqual(Where.Text(), u"result", 1, Outcome.Result);
      CheckGroupsSignalled(Where.Text(), Before, Outcome.MembersAfter, static_cast<EventGroup>(G));
      CheckEqualDecimal(Where.Text(), u"TPL after the call", CallerTpl, Outcome.TplAfter);
    }
  }
}

}  // namespace hook_harness
