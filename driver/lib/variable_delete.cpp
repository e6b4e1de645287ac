// Deleting a variable. A variable store refuses SetVariable with attributes other than the
// stored ones, deletions included, except a deletion with attributes 0: so that is the one
// form used, and a deletion works whatever the variable was stored with.
#include "lib/firmware_helpers.h"

EFI_STATUS DeleteVariable(const CHAR16 *Name, const EFI_GUID *Guid) {
  const EFI_STATUS Status = gRT->SetVariable(Name, Guid, 0, 0, nullptr);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}
