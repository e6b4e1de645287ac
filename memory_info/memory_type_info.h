// Memory-type bookkeeping: the LastMemoryMapInfomation record and MemoryTypeInformation.
#pragma once

#include "uefi/base.h"

// Registers SaveLastMemoryMapInfo with the boot manager's registry under Id 6. Fails with the
// LocateProtocol status while the registry is not installed.
EFI_STATUS RegisterMemoryTypeCallback();
// Deletes LastMemoryMapInfomation. Fails while variable writes are not available yet.
EFI_STATUS DeleteLastMemoryMapInfo();
// The Id 6 callback.
EFI_STATUS EFIAPI SaveLastMemoryMapInfo(VOID *Arg1, VOID *Arg2, VOID *Arg3, VOID *Arg4);
// Runs on each installation of gMemoryInfoTriggerProtocolGuid.
VOID EFIAPI SyncMemoryTypeInformation(EFI_EVENT Event, VOID *Context);
