// EFI_GLOBAL_VARIABLE: the vendor GUID of the UEFI-defined variables (BootOrder, Boot####,
// DriverOrder, Driver####, ...).
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID gEfiGlobalVariableGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
