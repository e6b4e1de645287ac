// Measuring and validating device paths and the bounds of a Boot#### load option before the
// driver trusts them. All four functions are pure: they allocate nothing, call no firmware
// service and write no memory.
#pragma once

#include "uefi/base.h"
#include "uefi/device_path.h"

// Size in bytes of Path, counting 4 for its END_ENTIRE_DEVICE_PATH node (whose own Length is
// not consulted). Every node before the end node must begin within the first Bound bytes and
// have a Length of at least 4; otherwise, or when Path is NULL, the result is 0. The end node
// itself may begin at or beyond Bound, so the result can exceed Bound: callers that need the
// whole path inside a buffer compare the result with that buffer themselves. The walk reads
// the header of every node it reaches, the end node's Type and SubType included.
UINTN DevicePathSizeWithinBound(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Bound);

// TRUE when every node before END_ENTIRE_DEVICE_PATH has a Length of at least 4, the running
// size never overflows (with room for the end node) and the end node's Length is exactly 4.
// End-of-instance nodes are walked over. Path must be ended by END_ENTIRE_DEVICE_PATH; NULL
// gives FALSE.
BOOLEAN DevicePathIsWellFormed(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Size in bytes of a well-formed Path including its end node; 0 when Path is NULL or not well
// formed.
UINTN DevicePathTotalSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Checks that the EFI_LOAD_OPTION in the Size bytes at Option is internally consistent: a
// NUL-terminated description within Size, and a file path whose nodes begin within
// FilePathListLength and which, like FilePathListLength bytes, fits in Size. Reads nothing
// outside the Size bytes (with Size below 7 it reads nothing at all). Attributes and optional
// data are not examined. Returns EFI_SUCCESS or EFI_INVALID_PARAMETER only.
EFI_STATUS LoadOptionBoundsCheck(const VOID *Option, UINTN Size);
