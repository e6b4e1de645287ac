// The GPIO group tables of the two PCH series: one row per group, giving the sideband port of
// the group's community and the bases of its registers in that community's private space.
#pragma once

#include <stddef.h>

#include "uefi/base.h"

constexpr UINT16 GPIO_REGISTER_ABSENT = 0xFFFF;

// Thirty bytes, fifteen little-endian 16-bit fields.
struct GPIO_GROUP_INFO_ROW {
  UINT16 PortId;           // sideband port id of the community (high byte 0)
  UINT16 OwnershipBase;    // 4 bits per pad, 8 pads per 32-bit register
  UINT16 OtherOffset[10];  // further per-group registers, not accessed by this driver
  UINT16 TxLockBase;       // 1 bit per pad, 32 pads per register, registers 8 bytes apart
  UINT16 PadConfigBase;    // 16 bytes per pad, configuration dword 0 first
  UINT16 PadCount;
};
static_assert(sizeof(GPIO_GROUP_INFO_ROW) == 30);
static_assert(offsetof(GPIO_GROUP_INFO_ROW, OwnershipBase) == 2);
static_assert(offsetof(GPIO_GROUP_INFO_ROW, OtherOffset) == 4);
static_assert(offsetof(GPIO_GROUP_INFO_ROW, TxLockBase) == 24);
static_assert(offsetof(GPIO_GROUP_INFO_ROW, PadConfigBase) == 26);
static_assert(offsetof(GPIO_GROUP_INFO_ROW, PadCount) == 28);

constexpr UINTN GPIO_GROUP_COUNT_A = 17;  // series 1, and an undetermined series
constexpr UINTN GPIO_GROUP_COUNT_B = 15;  // series 2

// The table of Series (PchGetSeries' values) and its row count.
const GPIO_GROUP_INFO_ROW *GpioGroupTableOfSeries(UINT8 Series, UINTN *RowCount);
// The table of the platform's series.
const GPIO_GROUP_INFO_ROW *GpioGetGroupTable(UINTN *RowCount);
