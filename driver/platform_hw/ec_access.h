// Byte-wide access to register 0x01 of the platform's embedded controller through its ACPI
// host interface (status/command port 0x1604, data port 0x1600). Every handshake step waits
// at most 33 × 30 µs on the PM timer and then goes on regardless; nothing is reported.
#pragma once

#include "uefi/base.h"

constexpr UINT16 EC_DATA_PORT = 0x1600;
constexpr UINT16 EC_STATUS_PORT = 0x1604;  // status on read, command on write
constexpr UINT8 EC_STATUS_OUTPUT_FULL = 0x01;  // data waiting for the host
constexpr UINT8 EC_STATUS_INPUT_FULL = 0x02;   // the EC has not taken the last byte yet
constexpr UINT8 EC_COMMAND_READ = 0x80;
constexpr UINT8 EC_COMMAND_WRITE = 0x81;
constexpr UINT8 EC_REGISTER_1 = 0x01;
constexpr UINT32 EC_HANDSHAKE_TRIES = 33;
constexpr UINTN EC_HANDSHAKE_DELAY_US = 30;

// Before a command, bytes left in the output buffer are read and discarded, at most this
// many. The EC's output buffer holds one byte and its register space is 256 bytes, so a
// working EC never has more waiting than this; an absent EC, whose status reads 0xFF, stops
// the drain after 256 reads (about a quarter of a millisecond of port reads) instead of
// keeping it forever.
constexpr UINT32 EC_DRAIN_LIMIT = 256;

// Returns once the input buffer is empty, or after the 33rd 30 µs delay.
VOID EcWaitInputBufferEmpty();
// The value of EC register 0x01: the data port's content, also when the EC did not answer.
UINT8 EcReadRegister1();
VOID EcWriteRegister1(UINT8 Value);
