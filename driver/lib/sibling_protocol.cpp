// Locating sibling protocols: an interface that is NULL counts as absent.
#include "lib/firmware_helpers.h"

VOID *LocateProtocolInterface(const EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(Guid, nullptr, &Interface))) return nullptr;
  return Interface;
}
