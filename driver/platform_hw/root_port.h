// The PCI device and function (on bus 0) of a root port given by kind and index.
#pragma once

#include "uefi/base.h"

constexpr UINT8 ROOT_PORT_KIND_PCH = 1;
constexpr UINT8 ROOT_PORT_KIND_DEVICE_1 = 2;  // bus 0, device 1, functions 0 to 2

// Kind 2: index 0 to 2 is device 1, function index, without any hardware access. Kind 1:
// index 0 to 23 goes to PchGetRootPortDevFn. Anything else (and NULL outputs):
// EFI_INVALID_PARAMETER.
EFI_STATUS GetRootPortLocation(UINT8 RootPortKind, UINTN Index, UINTN *Device, UINTN *Function);

// PCH root port Index (number − 1): below 16 on series 2, below 24 otherwise. The device is
// that of its controller (four ports each); the function comes from the controller's private
// register 0x0000, 4 bits per port (bits 2-0 used).
EFI_STATUS PchGetRootPortDevFn(UINTN Index, UINTN *Device, UINTN *Function);
