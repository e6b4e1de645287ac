// BOOT_OPTION_SERVICE_PROTOCOL: a sibling driver's service that takes a boot option as a device
// path and optional data. Its interface is a table of functions; the driver calls only the one
// in 8-byte word 2, which takes no interface pointer. What the service does with the option is
// its own business; the driver relies on nothing it returns.
#pragma once

#include "uefi/base.h"
#include "uefi/device_path.h"

// (device path, a 64-bit 0, optional data or NULL, its size, a 32-bit 0).
typedef EFI_STATUS(EFIAPI *BOOT_OPTION_SERVICE_WORD2)(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Reserved,
                                                      VOID *OptionalData, UINT32 OptionalDataSize, UINT32 Reserved2);

struct BOOT_OPTION_SERVICE_PROTOCOL {
  VOID *Word0;
  VOID *Word1;
  BOOT_OPTION_SERVICE_WORD2 Word2;
};
static_assert(offsetof(BOOT_OPTION_SERVICE_PROTOCOL, Word2) == 16);

inline constexpr EFI_GUID gBootOptionServiceProtocolGuid = {
    0x0B7646A4, 0x6B44, 0x4332, {0x85, 0x88, 0xC8, 0x99, 0x81, 0x17, 0xF2, 0xEF}};
