/*
 * Creates two counting events for each hook event group and tells from their counters which groups
 * a hook call signalled. Each event has its own counter in mCounts as its notify context. The
 * counters are not reset between calls, so a caller takes one snapshot before a call and one after
 * it, and the check works on the difference. CreateGroupMembers has to run first;
 * CloseGroupMembers undoes it, after a partly failed creation too.
 */
#include "event_group_members.h"

#include "checks.h"
#include "console.h"
#include "harness.h"
#include "platform_guids.h"

namespace hook_harness {

// Indexed by EventGroup, so the rows must keep the order of that enum.
const EventGroupHook kEventGroupHooks[kEventGroupCount] = {
    {0x10011, 2, &gHook10011EventGroupGuid}, {0x10021, 2, &gHook10021EventGroupGuid},
    {0x10030, 1, &gHook10030EventGroupGuid}, {0x10020, 2, &gHook10020EventGroupGuid},
    {0x10012, 2, &gHook10012EventGroupGuid}, {0x10018, 1, &gHook10018EventGroupGuid},
};

namespace {
constexpr EFI_TPL kMemberTpl[kMembersPerGroup] = {TPL_CALLBACK, TPL_NOTIFY};

constinit MemberCounts mCounts = {};
constinit EFI_EVENT mMembers[kEventGroupCount][kMembersPerGroup] = {};

VOID EFIAPI CountNotify(EFI_EVENT, VOID *Context) {
  volatile UINT32 *Count = static_cast<volatile UINT32 *>(Context);
  *Count = *Count + 1;
}
}  // namespace

EFI_STATUS CreateGroupMembers() {
  for (UINTN G = 0; G < kEventGroupCount; ++G) {
    for (UINTN M = 0; M < kMembersPerGroup; ++M) {
      const EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, kMemberTpl[M], CountNotify,
                                                   &mCounts.Notified[G][M], kEventGroupHooks[G].Group, &mMembers[G][M]);
      if (EFI_ERROR(Status)) return Status;
    }
  }
  return EFI_SUCCESS;
}

VOID CloseGroupMembers() {
  for (auto &Group : mMembers) {
    for (EFI_EVENT &Member : Group) {
      if (Member != nullptr) gBS->CloseEvent(Member);
      // Cleared so that a second call does not close the same event again.
      Member = nullptr;
    }
  }
}

MemberCounts SnapshotMemberCounts() {
  MemberCounts Snapshot;
  for (UINTN G = 0; G < kEventGroupCount; ++G) {
    for (UINTN M = 0; M < kMembersPerGroup; ++M) {
      // The volatile read forces a fresh load, as notify functions change the counters outside the
      // flow the compiler sees.
      Snapshot.Notified[G][M] = static_cast<volatile UINT32 &>(mCounts.Notified[G][M]);
    }
  }
  return Snapshot;
}

bool CheckGroupsSignalled(const CHAR16 *Where, const MemberCounts &Before, const MemberCounts &After,
                          EventGroup Signalled) {
  for (UINTN G = 0; G < kEventGroupCount; ++G) {
    for (UINTN M = 0; M < kMembersPerGroup; ++M) {
      // kNoGroup is -1 and matches no index, so each member is then wanted 0 times.
      const UINT32 Wanted = static_cast<INTN>(G) == Signalled ? 1 : 0;
      const UINT32 Seen = After.Notified[G][M] - Before.Notified[G][M];
      if (Seen == Wanted) continue;
      TextLine Expected;
      // Tested first, because -1 must not be used to index kEventGroupHooks.
      if (Signalled == kNoGroup) {
        Expected.Append(u"no member notified");
      } else {
        Expected.Append(u"each of group ").AppendHex(kEventGroupHooks[Signalled].HookId);
        Expected.Append(u" notified once, none elsewhere");
      }
      TextLine Found;
      Found.AppendDec(Seen).Append(u" for the TPL ").AppendDec(kMemberTpl[M]);
      Found.Append(u" member of group ").AppendHex(kEventGroupHooks[G].HookId);
      return CheckReported(Where, u"group members", false, Expected.Text(), Found.Text());
    }
  }
  return CheckReported(Where, u"group members", true, nullptr, nullptr);
}

}  // namespace hook_harness
