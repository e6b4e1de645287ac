// EFI_MEMORY_TYPE_INFORMATION: one bin of the per-memory-type page budget. Arrays of it (the
// memory type statistics table, the MemoryTypeInformation HOB and variable, the driver's
// LastMemoryMapInfomation record) end with an entry whose Type is EfiMaxMemoryType.
#pragma once

#include "uefi/base.h"

struct EFI_MEMORY_TYPE_INFORMATION {
  UINT32 Type;
  UINT32 NumberOfPages;
};
static_assert(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8);
static_assert(offsetof(EFI_MEMORY_TYPE_INFORMATION, Type) == 0);
static_assert(offsetof(EFI_MEMORY_TYPE_INFORMATION, NumberOfPages) == 4);

constexpr UINTN MEMORY_TYPE_INFORMATION_ENTRY_SIZE = sizeof(EFI_MEMORY_TYPE_INFORMATION);
