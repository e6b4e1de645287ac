// Memory-type bookkeeping: the LastMemoryMapInfomation record and MemoryTypeInformation.
#pragma once

#include "uefi/base.h"

// Registers SaveLastMemoryMapInfo with the boot manager's registry under Id 6. Fails with
// EFI_NOT_FOUND while the registry is not installed or lacks a member the driver calls.
EFI_STATUS RegisterMemoryTypeCallback();
// Deletes LastMemoryMapInfomation, whatever attributes it was stored with. Fails while
// variable writes are not available yet, and when the store refuses the deletion; a record
// that was not there counts as deleted.
EFI_STATUS DeleteLastMemoryMapInfo();
// The Id 6 callback. Once per boot, records in LastMemoryMapInfomation the statistics-table
// pages of each type of this boot's MemoryTypeInformation HOB (at most 99 entries and the
// terminator), then forwards Arg1; a record already stored with the same bytes is not written
// again. Without the statistics table or the HOB, or without pool for the new record or the
// stored one, it neither writes nor forwards and tries again at its next call. Later calls only
// forward.
EFI_STATUS EFIAPI SaveLastMemoryMapInfo(VOID *Arg1, VOID *Arg2, VOID *Arg3, VOID *Arg4);
// Runs on each installation of gMemoryInfoTriggerProtocolGuid. Once per boot, writes
// MemoryTypeInformation as the recorded entries, each raised to this boot's largest bin of its
// type, ended by a terminator (added after the last whole entry when the record has none), or
// deletes it when there is no record (EFI_NOT_FOUND); a MemoryTypeInformation already stored
// with those bytes is not written again. A record that cannot be read (any other error), a
// record but no HOB, or no memory, leaves it for the next installation.
VOID EFIAPI SyncMemoryTypeInformation(EFI_EVENT Event, VOID *Context);
