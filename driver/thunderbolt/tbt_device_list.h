// The PCI handles at and below a root port, gathered so that their drivers can be disconnected
// before the controller behind the port is powered and reconfigured.
#pragma once

#include <stddef.h>

#include "uefi/base.h"
#include "uefi/device_path.h"
#include "uefi/list_entry.h"

constexpr UINT64 TBT_DEVICE_ENTRY_SIGNATURE = 0x6C707664;  // "dvpl" and four zero bytes

// One handle of the list, from AllocateZeroPool; the list's owner frees it.
struct TBT_DEVICE_ENTRY {
  UINT64 Signature;
  LIST_ENTRY Link;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  EFI_HANDLE Handle;
};
static_assert(sizeof(TBT_DEVICE_ENTRY) == 40);
static_assert(offsetof(TBT_DEVICE_ENTRY, Link) == 8);
static_assert(offsetof(TBT_DEVICE_ENTRY, DevicePath) == 24);
static_assert(offsetof(TBT_DEVICE_ENTRY, Handle) == 32);

// Appends to Head, in the order of the PCI I/O handle buffer, every handle whose device path
// begins with that of the root port at bus 0, Device, Function (the root port's own handle
// included). Returns the number appended; a failed allocation skips its handle. 0 when no
// handle carries that location, the root port has no device path, or its path is malformed.
UINTN TbtCollectDevicesBelowRootPort(LIST_ENTRY *Head, UINTN Device, UINTN Function);

// Collects the handles at and below the root port, disconnects every driver from each in list
// order (results ignored) and frees the list.
VOID TbtDisconnectBelowRootPort(UINTN Device, UINTN Function);
