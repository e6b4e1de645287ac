#include "nic_check/network_card_check.h"

// Not built yet: the handler keeps its place in the dispatch table and does nothing.
EFI_STATUS EFIAPI CheckNetworkCardAuthorization(UINT32, UINT32, VOID *, UINT32) { return EFI_SUCCESS; }
