// Stand-ins for the sibling drivers the boot ratio and Wake-on-LAN hooks use, which the
// virtual machine's firmware does not have: an embedded controller with a register file and a
// log of the registers read, a platform data block, and a boot-option service that records
// each call of its word-2 function. Each is installed on a handle of its own and can be
// uninstalled again.
#pragma once

#include "boot_option_service.h"
#include "ec_access.h"
#include "platform_data.h"
#include "uefi/base.h"

namespace hook_harness {

// ---- EC_ACCESS_PROTOCOL --------------------------------------------------------------------
constexpr UINTN kEcReadLogCapacity = 16;
EFI_STATUS InstallEcAccessStandIn();
VOID UninstallEcAccessStandIn();
// Clears the register file and the read log.
VOID ResetEcAccessStandIn();
VOID SetEcRegister(UINT8 Register, UINT8 Value);
// Registers read since the last reset, in order; reads beyond the log's capacity are counted.
UINTN EcReadCount();
UINT8 EcRead(UINTN Index);

// ---- PLATFORM_DATA_PROTOCOL ----------------------------------------------------------------
EFI_STATUS InstallPlatformDataStandIn();
VOID UninstallPlatformDataStandIn();
VOID SetPlatformDataByte(UINTN Offset, UINT8 Value);

// ---- BOOT_OPTION_SERVICE_PROTOCOL ------------------------------------------------------------
constexpr UINTN kBootOptionPathCapacity = 256;
struct BootOptionCall {
  UINT8 DevicePath[kBootOptionPathCapacity];  // up to and including the end node
  UINTN DevicePathSize;                        // 0 when no end node came within the capacity
  UINT64 Reserved;
  VOID *OptionalData;
  UINT32 OptionalDataSize;
  UINT32 Reserved2;
};
EFI_STATUS InstallBootOptionServiceStandIn();
VOID UninstallBootOptionServiceStandIn();
UINTN BootOptionCallCount();
// The first call (the only one that should come).
const BootOptionCall &FirstBootOptionCall();

}  // namespace hook_harness
