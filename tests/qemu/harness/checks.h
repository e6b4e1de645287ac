// The harness's checks. Each call counts one check; a failed one prints a single line
//   FAIL <where>: <what>: expected <value>, seen <value>
// and the run ends with "N passed, N failed", the line the run script looks for.
#pragma once

#include "uefi/base.h"

namespace hook_harness {

// Expected == Seen, shown in hex (ids, results, addresses) or in decimal (counts, TPLs).
bool CheckEqual(const CHAR16 *Where, const CHAR16 *What, UINT64 Expected, UINT64 Seen);
bool CheckEqualDecimal(const CHAR16 *Where, const CHAR16 *What, UINT64 Expected, UINT64 Seen);
// Status is EFI_SUCCESS.
bool CheckSuccess(const CHAR16 *Where, const CHAR16 *What, EFI_STATUS Status);
bool CheckNotNull(const CHAR16 *Where, const CHAR16 *What, const VOID *Pointer);
bool CheckGuid(const CHAR16 *Where, const CHAR16 *What, const EFI_GUID &Expected, const EFI_GUID &Seen);
// A check whose caller compared and, on a mismatch, describes Expected and Seen itself (both
// are read only when Ok is false).
bool CheckReported(const CHAR16 *Where, const CHAR16 *What, bool Ok, const CHAR16 *Expected, const CHAR16 *Seen);

UINTN ChecksPassed();
UINTN ChecksFailed();
// Prints "N passed, N failed".
VOID PrintCheckSummary();

}  // namespace hook_harness
