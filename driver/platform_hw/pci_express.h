// Addresses in the two memory windows the platform code reaches directly: PCI Express
// configuration space at 0xF0000000 and the PCH's private configuration registers at
// 0xFD000000. All accesses go through the MMIO functions of hw_access.h.
#pragma once

#include "uefi/base.h"

constexpr UINTN PCI_EXPRESS_BASE = 0xF0000000;
constexpr UINTN PCH_PCR_BASE = 0xFD000000;

// Register Register of bus Bus, device Device, function Function.
constexpr UINTN PciExpressAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return PCI_EXPRESS_BASE + Bus * 0x100000 + Device * 0x8000 + Function * 0x1000 + Register;
}

// Private register Register (16 bits) of the PCH unit with sideband port id Port.
constexpr UINTN PchPcrAddress(UINT8 Port, UINT16 Register) {
  return PCH_PCR_BASE + static_cast<UINTN>(Port) * 0x10000 + Register;
}
