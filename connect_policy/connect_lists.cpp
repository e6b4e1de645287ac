#include "connect_policy/connect_lists.h"

// Not built yet: the handler keeps its place in the dispatch table and does nothing.
EFI_STATUS EFIAPI FastBootConnectHook10011(UINT32, UINT32, VOID *, UINT32) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI FastBootConnectHook10021(UINT32, UINT32, VOID *, UINT32) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI FastBootConnectHook10029(UINT32, UINT32, VOID *, UINT32) { return EFI_SUCCESS; }
VOID EFIAPI FastBootConnectNotify(EFI_EVENT, VOID *) {}
