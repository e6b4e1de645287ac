// EFI_LEGACY_BIOS_PROTOCOL (compatibility support). The driver only asks whether it is
// installed and never calls it, so only its GUID is declared.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID gEfiLegacyBiosProtocolGuid = {
    0xDB9A1E3D, 0x45CB, 0x4ABB, {0x85, 0x3B, 0xE5, 0x38, 0x7F, 0xDB, 0x2E, 0x2D}};
