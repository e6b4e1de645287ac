// Member events of the six hook event groups, standing in for the platform drivers that listen
// to them. Each group gets one member at TPL_CALLBACK and one at TPL_NOTIFY whose notify
// functions only count, so a check can tell which groups a hook call signalled, and whether
// the members had run by the time the call returned.
#pragma once

#include "uefi/base.h"

namespace hook_harness {

// Index of a group in kEventGroupHooks; kNoGroup where a call signals none.
enum EventGroup : INT8 {
  kNoGroup = -1,
  kGroup10011,
  kGroup10021,
  kGroup10030,
  kGroup10020,
  kGroup10012,
  kGroup10018,
  kEventGroupCount
};

// The hook call that signals each group.
struct EventGroupHook {
  UINT32 HookId;
  UINT32 Phase;
  const EFI_GUID *Group;
};
extern const EventGroupHook kEventGroupHooks[kEventGroupCount];

constexpr UINTN kMembersPerGroup = 2;  // member 0 at TPL_CALLBACK, member 1 at TPL_NOTIFY

struct MemberCounts {
  UINT32 Notified[kEventGroupCount][kMembersPerGroup];
};

EFI_STATUS CreateGroupMembers();
VOID CloseGroupMembers();
MemberCounts SnapshotMemberCounts();

// One check: from Before to After, every member of Signalled (none for kNoGroup) ran exactly
// once more and no member of any other group ran.
bool CheckGroupsSignalled(const CHAR16 *Where, const MemberCounts &Before, const MemberCounts &After,
                          EventGroup Signalled);

}  // namespace hook_harness
