// PI hand-off block layouts the driver reads. HOB bytes come from earlier boot phases and are
// read with the bounds-checked walkers of lib/, never by trusting these structs' lengths.
#pragma once

#include "uefi/base.h"

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_UEFI_CAPSULE = 0x000B;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

// Offsets inside a HOB.
constexpr UINTN HOB_HEADER_SIZE = 8;
constexpr UINTN PHIT_BOOT_MODE_OFFSET = 12;  // UINT32 BootMode of the first (PHIT) HOB
constexpr UINTN GUID_HOB_NAME_OFFSET = 8;    // EFI_GUID Name of a GUID extension HOB
constexpr UINTN GUID_HOB_DATA_OFFSET = 24;   // data of a GUID extension HOB

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == GUID_HOB_DATA_OFFSET);
static_assert(offsetof(EFI_HOB_GUID_TYPE, Name) == GUID_HOB_NAME_OFFSET);

// Boot modes the driver acts on.
constexpr UINT32 BOOT_WITH_FULL_CONFIGURATION = 0x00;
constexpr UINT32 BOOT_ON_S4_RESUME = 0x05;
constexpr UINT32 BOOT_ON_FLASH_UPDATE = 0x12;
