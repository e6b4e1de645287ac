// Waiting for a Thunderbolt controller's upstream function (device 0, function 0 of its bus) to
// appear on or drop off the bus, watched through its PCI configuration space. Both waits stall
// with the boot service, in fixed steps, and so cost exactly their step count at most.
#pragma once

#include "uefi/base.h"

constexpr UINTN TBT_PRESENCE_STEP_MS = 100;
constexpr UINTN TBT_COMMAND_WAIT_STALL_US = 10000;
constexpr UINT32 TBT_COMMAND_WAIT_READS = 500;

// TimeoutMs / 100 samples of register 0x08 (revision and class code) of Bus:0.0, each taken
// after a 100 ms stall: EFI_SUCCESS once it reads other than all ones (Present) or all ones
// (!Present). EFI_TIMEOUT after the last sample, or at once when TimeoutMs is below 100.
EFI_STATUS TbtWaitForDevicePresence(UINT8 Bus, UINTN TimeoutMs, BOOLEAN Present);

// Reads the 16-bit command register (0x04) of Bus:0.0 up to 500 times, each read that does not
// satisfy the wait followed by a 10 ms stall, until it reads 0xFFFF (UntilGone) or anything but
// 0xFFFF (!UntilGone). TRUE when it did; FALSE after the 500th read and stall (5 s).
BOOLEAN TbtWaitForCommandRegister(UINT8 Bus, BOOLEAN UntilGone);
