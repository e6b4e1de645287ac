// EC_ACCESS_PROTOCOL: a sibling driver's access to the embedded controller's registers. The
// driver uses only the first member, which returns a register's byte and reports no status.
#pragma once

#include "uefi/base.h"

struct EC_ACCESS_PROTOCOL;

typedef UINT8(EFIAPI *EC_ACCESS_READ_REGISTER)(EC_ACCESS_PROTOCOL *This, UINT8 Register);

struct EC_ACCESS_PROTOCOL {
  EC_ACCESS_READ_REGISTER ReadRegister;
};
static_assert(offsetof(EC_ACCESS_PROTOCOL, ReadRegister) == 0);

inline constexpr EFI_GUID gEcAccessProtocolGuid = {
    0x3161DDAB, 0x9600, 0x4301, {0xAA, 0xB2, 0x93, 0x00, 0x63, 0x95, 0x82, 0x4A}};
