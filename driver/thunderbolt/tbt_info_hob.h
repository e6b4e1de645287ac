// The GUID HOB in which the early boot phase describes the platform's (at most two)
// Thunderbolt controllers: which root port each sits behind and which GPIO pad powers it.
#pragma once

#include <stddef.h>

#include "uefi/base.h"

inline constexpr EFI_GUID gTbtInfoHobGuid = {
    0x74A81EAA, 0x033C, 0x4783, {0xBE, 0x2B, 0x84, 0x85, 0x74, 0xA6, 0x97, 0xB7}};

constexpr UINTN TBT_CONTROLLER_COUNT = 2;

#pragma pack(push, 1)
// One controller's record in the HOB data (44 bytes, no alignment). Documents the layout; the
// bytes themselves are read with the unaligned readers at these offsets.
struct TBT_CONTROLLER_INFO {
  UINT8 Reserved0;
  UINT8 RootPortKind;     // 1 = PCH root port, 2 = bus 0 device 1 (GetRootPortLocation)
  UINT8 RootPortNumber;   // 1-based within its kind
  UINT32 ForcePowerPad;   // GPIO_PAD of the force-power signal
  UINT8 ForcePowerLevel;  // level that powers the controller; 0 also means "wait until absent"
  UINT8 Reserved8[36];
};
#pragma pack(pop)
static_assert(sizeof(TBT_CONTROLLER_INFO) == 44);
static_assert(offsetof(TBT_CONTROLLER_INFO, RootPortKind) == 1);
static_assert(offsetof(TBT_CONTROLLER_INFO, RootPortNumber) == 2);
static_assert(offsetof(TBT_CONTROLLER_INFO, ForcePowerPad) == 3);
static_assert(offsetof(TBT_CONTROLLER_INFO, ForcePowerLevel) == 7);

// Offsets from the start of the HOB (its 24-byte GUID HOB header included): the data's first
// 12 bytes are not read, then the two controller records.
constexpr UINTN TBT_INFO_HOB_CONTROLLER_OFFSET = 24 + 12;
// The part of the HOB the configuration reads: header and 100 data bytes.
constexpr UINTN TBT_INFO_HOB_READ_SIZE = TBT_INFO_HOB_CONTROLLER_OFFSET + TBT_CONTROLLER_COUNT * sizeof(TBT_CONTROLLER_INFO);
static_assert(TBT_INFO_HOB_READ_SIZE == 124);

// Offset in the HOB of controller Index's record.
constexpr UINTN TbtControllerInfoOffset(UINTN Index) {
  return TBT_INFO_HOB_CONTROLLER_OFFSET + Index * sizeof(TBT_CONTROLLER_INFO);
}

// The HOB, found in the HOB list of the configuration table on the first call and kept for the
// life of the driver. The first GUID HOB of that name counts; one whose length does not cover
// the TBT_INFO_HOB_READ_SIZE bytes is treated as absent and not kept. EFI_NOT_FOUND without a
// HOB list or without a usable HOB.
EFI_STATUS TbtLocateInfoHob(const UINT8 **Hob);
