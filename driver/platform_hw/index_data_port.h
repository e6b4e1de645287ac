// The platform's index/data port pair: a register is selected by writing its index to port
// 0x15EC and read as one byte from port 0x15EE, with nothing in between. Register 0x26 holds
// the bits the policies read: bit 0 is status bit C (the fast-boot policy and the network card
// check), bit 2 the Wake-on-LAN enable.
#pragma once

#include "uefi/base.h"

constexpr UINT16 INDEX_DATA_INDEX_PORT = 0x15EC;
constexpr UINT16 INDEX_DATA_DATA_PORT = 0x15EE;
constexpr UINT8 INDEX_DATA_STATUS_REGISTER = 0x26;
constexpr UINT8 INDEX_DATA_STATUS_BIT_C = 0x01;
constexpr UINT8 INDEX_DATA_STATUS_WOL = 0x04;

// The byte of register Index.
UINT8 ReadIndexDataRegister(UINT8 Index);
