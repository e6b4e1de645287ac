#include "secure_flash/secure_flash.h"

// Not built yet: the handler keeps its place in the dispatch table and does nothing.
EFI_STATUS EFIAPI SecureFlashAuthenticate(UINT32, UINT32, VOID *, UINT32) { return EFI_SUCCESS; }
