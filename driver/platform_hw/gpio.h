// GPIO pads of the PCH: validation against the series' group table, host ownership, pad
// configuration dword 0 and the output (TX) state, including the temporary release of the
// pad's TX lock through a sideband message. All private registers are 32-bit accesses through
// the window at 0xFD000000.
#pragma once

#include "uefi/base.h"

// A pad id: bits 31-24 chipset id (3 on series 1 and undetermined, 4 on series 2), bits 23-16
// group index (row of the group table), bits 15-0 pad number within the group. The upper 16
// bits are the group id of the TX-lock operations.
typedef UINT32 GPIO_PAD;

constexpr UINT32 GPIO_DW0_TX_STATE = 0x1;  // the pad's output
constexpr UINT32 GPIO_DW0_RX_STATE = 0x2;  // its sampled input

// TRUE when the chipset id matches the series, the group index is below the row count and the
// pad number below the group's pad count.
BOOLEAN GpioIsPadValid(GPIO_PAD Pad);

// The pad's 2-bit host ownership (0 = owned by the host). EFI_INVALID_PARAMETER for an invalid
// pad or a NULL Ownership.
EFI_STATUS GpioGetPadOwnership(GPIO_PAD Pad, UINT32 *Ownership);

// Configuration dword 0 of the pad. Callers validate the pad first; a group index beyond the
// group table reads nothing and gives 0xFFFFFFFF.
UINT32 GpioReadPadDw0(GPIO_PAD Pad);

// Drives the pad's output to Level when Level is 0 or 1, the pad is valid and the host owns
// it; does nothing otherwise. A TX lock found set is released for the write and set again.
VOID GpioSetOutputLevel(GPIO_PAD Pad, UINT32 Level);

// The output write itself, without validation (a group index beyond the table does nothing).
VOID GpioWriteTxState(GPIO_PAD Pad, UINT32 Level);

// TX-lock register LockIndex of the group (low byte of GroupId indexes the table): 0 when the
// group has none or lies beyond the table.
UINT32 GpioReadTxLock(UINT16 GroupId, UINT32 LockIndex);

// Writes (current AND AndMask) OR OrMask to the TX-lock register through a sideband message.
// EFI_INVALID_PARAMETER for a group id or lock index outside the series' table; EFI_UNSUPPORTED
// when the group has no TX-lock register; otherwise PchSbiExecute's status.
EFI_STATUS GpioWriteTxLock(UINT16 GroupId, UINT32 LockIndex, UINT32 AndMask, UINT32 OrMask);
