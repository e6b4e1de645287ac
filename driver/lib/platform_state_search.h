// Finding the PLATFORM_STATE_PROTOCOL instance of each kind a policy reads. The connect check
// and the capsule check both search afresh on every call: sibling drivers install and remove
// instances as they please, so an instance found by an earlier call may be gone.
#pragma once

#include "platform_state.h"
#include "uefi/base.h"

// Looks through every handle carrying PLATFORM_STATE_PROTOCOL, in handle-buffer order, and
// stores in Instances[k] the interface whose StateKind equals *Kinds[k] (the first kind that
// matches, in the order given). Every entry is set to NULL first, so nothing of an earlier call
// survives. A later handle of a kind replaces an earlier one: the last instance of each kind
// wins. Skipped, as if not installed: handles whose interface cannot be opened or is NULL,
// instances whose GetState is NULL, and, when NeedsRefresh, instances whose Refresh is NULL (a
// NULL member is a service the sibling does not offer). *Unaskable (when not NULL) is set TRUE
// when a skipped one may have been of a kind asked for: a NULL interface, or an instance of one
// of Kinds without a member; else FALSE. Returns the status of LocateHandleBuffer: EFI_SUCCESS
// once the handles were listed; on an error every entry stays NULL.
EFI_STATUS FindPlatformStateInstances(const EFI_GUID *const *Kinds, PLATFORM_STATE_PROTOCOL **Instances,
                                      UINTN KindCount, BOOLEAN NeedsRefresh, BOOLEAN *Unaskable = nullptr);

// The state value for Index, read into a cleared location: a GetState that fails without
// writing counts as no indication. The status of GetState is not examined.
UINT64 ReadPlatformState(PLATFORM_STATE_PROTOCOL *Instance, UINT32 Index);
