// One hook call as the boot manager makes it, at a TPL of its choosing, with what can only be
// observed before the harness goes back to TPL_APPLICATION: the TPL the call left behind and
// the group members that had run by then.
#pragma once

#include "event_group_members.h"
#include "platform_hook.h"
#include "uefi/base.h"

namespace hook_harness {

struct HookCallOutcome {
  UINTN Result;
  EFI_TPL TplAfter;
  MemberCounts MembersAfter;
};

// Calls Hook.Notify(HookId, Phase, ...) at CallerTpl (TPL_APPLICATION or above) and returns to
// TPL_APPLICATION afterwards. Context and Extra are harness values the driver must not need.
HookCallOutcome CallHookAt(const PLATFORM_HOOK_PROTOCOL &Hook, UINT32 HookId, UINT32 Phase, EFI_TPL CallerTpl);

}  // namespace hook_harness
