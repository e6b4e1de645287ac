// LWO_RECORD, the content of the variable "LWO": a boot option as a device path and optional
// data, stored by this driver (the default record) or by another party.
//
//   offset 0                  UINT64 DevicePathSize (end node included)
//   offset 8                  the device path
//   offset 8 + DevicePathSize UINT64 OptionalDataSize (0 = none)
//   offset 16 + DevicePathSize the optional data
#pragma once

#include "uefi/base.h"
#include "uefi/device_path.h"

constexpr UINTN LWO_DEVICE_PATH_SIZE_OFFSET = 0;
constexpr UINTN LWO_DEVICE_PATH_OFFSET = 8;
constexpr UINTN LWO_SIZE_FIELDS = 16;  // the two UINT64 sizes

// Where the parts of a checked record lie, inside the record's own buffer.
struct LWO_RECORD_VIEW {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  UINT64 DevicePathSize;
  UINT8 *OptionalData;  // NULL when OptionalDataSize is 0
  UINT32 OptionalDataSize;
};

// Checks the Size bytes at Record and, when they hold a usable record, fills View. A usable
// record has both size fields and the parts they describe within Size (bytes after the optional
// data are ignored), and a well-formed device path that ends inside DevicePathSize: every node
// at least 4 bytes long and inside DevicePathSize, up to END_ENTIRE_DEVICE_PATH of Length 4
// (end-of-instance nodes are walked over). Bytes between the end node and the end of
// DevicePathSize are left as they are: the optional data still follows DevicePathSize. Reads
// nothing outside the Size bytes. EFI_SUCCESS, or EFI_INVALID_PARAMETER (View untouched).
EFI_STATUS CheckLwoRecord(UINT8 *Record, UINTN Size, LWO_RECORD_VIEW *View);
