// Reading PLATFORM_STATE_PROTOCOL instances: finding the instance of each kind among the
// installed handles, and the connect check of the fast-path connect.
#pragma once

#include "platform_state.h"
#include "uefi/base.h"

// Looks through every handle carrying PLATFORM_STATE_PROTOCOL, in handle-buffer order, and
// stores in Instances[k] the interface whose StateKind equals *Kinds[k] (the first kind that
// matches, in the order given). A later handle of a kind replaces an earlier one, so the last
// instance of each kind wins; kinds that are not found leave their entry as the caller set
// it. Handles whose interface cannot be opened are skipped. Returns the status of
// LocateHandleBuffer (EFI_SUCCESS once the handles were listed).
EFI_STATUS FindPlatformStateInstances(const EFI_GUID *const *Kinds, PLATFORM_STATE_PROTOCOL **Instances,
                                      UINTN KindCount);

// The state value for Index, read into a cleared location: a GetState that fails without writing counts
// as no indication. The status of GetState is not examined.
UINT64 ReadPlatformState(PLATFORM_STATE_PROTOCOL *Instance, UINT32 Index);

// TRUE when the platform state still calls for connecting the lists on the fast path: no
// instance list at all, no kind-A instance, or an indication from kind C (bit 0), A (bit 0),
// D (bits 0 and 1 at index 0 or 1) or B (bit 0), asked in that order until one indicates.
BOOLEAN PlatformStateRequiresConnect();
