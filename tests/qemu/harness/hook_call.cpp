/*
 * Makes one hook call at the caller's TPL and takes both readings before restoring the old one,
 * since lowering the TPL could let pending members run and hide a late notification.
 */
#include "hook_call.h"

#include "harness.h"

namespace hook_harness {
namespace {
constexpr UINT32 kHookExtra = 0xA5A5A5A5;
constinit UINT64 mHookContext = 0;
}  // namespace

HookCallOutcome CallHookAt(const PLATFORM_HOOK_PROTOCOL &Hook, UINT32 HookId, UINT32 Phase, EFI_TPL CallerTpl) {
  const EFI_TPL Original = gBS->RaiseTPL(CallerTpl);
  HookCallOutcome Outcome;
  Outcome.Result = Hook.Notify(HookId, Phase, &mHookContext, kHookExtra);
  Outcome.TplAfter = CurrentTpl();
  Outcome.MembersAfter = SnapshotMemberCounts();
  gBS->RestoreTPL(Original);
  return Outcome;
}

}  // namespace hook_harness
