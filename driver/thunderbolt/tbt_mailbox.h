// The command/status mailbox in the configuration space of a Thunderbolt controller's upstream
// function (device 0, function 0 of the bus behind its root port), through which its security
// level is read and set. All accesses are 32-bit; every wait between polls is a 100 ms
// PM-timer delay, so the mailbox works at any TPL. Every operation leaves the command register
// at 0. Nothing reports a status: an absent controller (all-ones reads) or a time-out gives
// FALSE, or 0xFF for the level read.
#pragma once

#include "uefi/base.h"

// Register pairs (command, status) in the upstream function's configuration space.
constexpr UINT32 TBT_MAILBOX_COMMAND = 0x54C;
constexpr UINT32 TBT_MAILBOX_STATUS = 0x548;
constexpr UINT32 TBT_MAILBOX_COMMAND_KIND_80 = 0xF0;
constexpr UINT32 TBT_MAILBOX_STATUS_KIND_80 = 0xEC;
constexpr UINT8 TBT_MAILBOX_KIND_80 = 0x80;

constexpr UINT32 TBT_MAILBOX_START = 0x01;  // command register bit 0
constexpr UINT32 TBT_MAILBOX_DONE = 0x01;   // status register bit 0
constexpr UINT32 TBT_MAILBOX_GET_LEVEL = 0x35;
constexpr UINT32 TBT_MAILBOX_SET_LEVEL = 0x37;  // + level × 0x100
constexpr UINTN TBT_MAILBOX_POLL_DELAY_US = 100000;
constexpr UINT32 TBT_MAILBOX_POLL_READS = 50;
constexpr UINT32 TBT_MAILBOX_SET_POLL_READS = 150;

// Reads the 32-bit register at Register (bus × 0x100000 + register, relative to the PCI
// Express window) up to Count times, storing each value in *LastValue, until bit 0 is set
// (WantSet) or clear (!WantSet): TRUE. FALSE at once on an all-ones read, or after Count
// reads; every unsuccessful read, the last one too, is followed by a 100 ms delay.
BOOLEAN TbtMailboxPoll(UINTN Register, UINT32 Count, BOOLEAN WantSet, UINT32 *LastValue);

// Command 0x35 on 0x54C/0x548: the level from status bits 8-15, or 0xFF when the controller
// did not answer within 50 reads; then the command is withdrawn and the done bit awaited to
// clear (50 reads, outcome ignored).
UINT8 TbtMailboxGetSecurityLevel(UINT8 Bus);

// Command 0x37 + Level × 0x100 on 0x54C/0x548: TRUE when acknowledged within 150 reads; then
// withdrawn, with up to 150 reads for the done bit to clear (outcome ignored).
BOOLEAN TbtMailboxSetSecurityLevel(UINT8 Level, UINT8 Bus);

// Command | 1 on the pair of Kind (0x80: 0xF0/0xEC; any other kind: 0x54C/0x548), 50 reads for
// done, then withdrawn. Kind 0x80 also waits up to 50 reads for done to clear and returns TRUE
// only when done was seen and then cleared; any other kind returns whether done was seen.
BOOLEAN TbtMailboxSendCommand(UINT8 Command, UINT8 Kind, UINT8 Bus);
