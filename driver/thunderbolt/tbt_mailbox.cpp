/*
 * Runs each operation as a handshake over memory-mapped configuration space: a command word is
 * written, the paired status register is polled for the done bit, and the command register is set
 * back to 0. The level read, the level change and kind 0x80 commands then poll again for the done
 * bit to drop. TbtMailboxPoll serves both directions and hands the last raw status back, which is
 * where the level comes from.
 */
#include "thunderbolt/tbt_mailbox.h"
#include "keep_symbol.h"

#include "hw_access.h"
#include "platform_hw/pci_express.h"
#include "platform_hw/pm_timer.h"

namespace {

constexpr UINT32 kNoAnswer = 0xFFFFFFFF;

// Configuration offset of Register of device 0, function 0 on Bus, relative to the window.
UINTN MailboxRegister(UINT8 Bus, UINT32 Register) { return PciExpressAddress(Bus, 0, 0, Register) - PCI_EXPRESS_BASE; }

VOID WriteCommand(UINT8 Bus, UINT32 Register, UINT32 Value) {
  MmioWrite32(PciExpressAddress(Bus, 0, 0, Register), Value);
}

}  // namespace

BOOLEAN TbtMailboxPoll(UINTN Register, UINT32 Count, BOOLEAN WantSet, UINT32 *LastValue) {
  for (UINT32 Reads = 1;; ++Reads) {
    const UINT32 Value = MmioRead32(PCI_EXPRESS_BASE + Register);
    if (LastValue != nullptr) *LastValue = Value;
    // Must come before the done test: all ones has bit 0 set and would otherwise pass for an
    // acknowledgement.
    if (Value == kNoAnswer) return FALSE;
    const BOOLEAN Done = (Value & TBT_MAILBOX_DONE) != 0;
    if (Done == (WantSet != FALSE)) return TRUE;
    PmTimerDelayUs(TBT_MAILBOX_POLL_DELAY_US);
    // Tested after the read and the delay, so a Count of 0 still reads once, and 50 fruitless
    // reads take about 5 s.
    if (Reads >= Count) return FALSE;
  }
}

KEEP_SYMBOL UINT8 TbtMailboxGetSecurityLevel(UINT8 Bus) {
  UINT32 Status = 0;
  WriteCommand(Bus, TBT_MAILBOX_COMMAND, TBT_MAILBOX_GET_LEVEL);
  const BOOLEAN Answered = TbtMailboxPoll(MailboxRegister(Bus, TBT_MAILBOX_STATUS), TBT_MAILBOX_POLL_READS, TRUE, &Status);
  // A status of 0x00000201 gives level 2; the cast drops bits 16-31. Taken before the second poll
  // overwrites Status.
  const UINT8 Level = Answered ? static_cast<UINT8>(Status >> 8) : 0xFF;
  WriteCommand(Bus, TBT_MAILBOX_COMMAND, 0);
  TbtMailboxPoll(MailboxRegister(Bus, TBT_MAILBOX_STATUS), TBT_MAILBOX_POLL_READS, FALSE, &Status);
  return Level;
}

KEEP_SYMBOL BOOLEAN TbtMailboxSetSecurityLevel(UINT8 Level, UINT8 Bus) {
  UINT32 Status = 0;
  // Level 2 sends 0x237. The start bit is already part of 0x37, so none is added here.
  WriteCommand(Bus, TBT_MAILBOX_COMMAND, TBT_MAILBOX_SET_LEVEL + static_cast<UINT32>(Level) * 0x100);
  const BOOLEAN Acknowledged =
      TbtMailboxPoll(MailboxRegister(Bus, TBT_MAILBOX_STATUS), TBT_MAILBOX_SET_POLL_READS, TRUE, &Status);
  WriteCommand(Bus, TBT_MAILBOX_COMMAND, 0);
  TbtMailboxPoll(MailboxRegister(Bus, TBT_MAILBOX_STATUS), TBT_MAILBOX_SET_POLL_READS, FALSE, &Status);
  return Acknowledged;
}

KEEP_SYMBOL BOOLEAN TbtMailboxSendCommand(UINT8 Command, UINT8 Kind, UINT8 Bus) {
  const BOOLEAN Kind80 = Kind == TBT_MAILBOX_KIND_80;
  const UINT32 CommandRegister = Kind80 ? TBT_MAILBOX_COMMAND_KIND_80 : TBT_MAILBOX_COMMAND;
  const UINT32 StatusRegister = Kind80 ? TBT_MAILBOX_STATUS_KIND_80 : TBT_MAILBOX_STATUS;
  UINT32 Status = 0;
  WriteCommand(Bus, CommandRegister, static_cast<UINT32>(Command) | TBT_MAILBOX_START);
  const BOOLEAN Done = TbtMailboxPoll(MailboxRegister(Bus, StatusRegister), TBT_MAILBOX_POLL_READS, TRUE, &Status);
  // Withdrawn after a time-out too, so the register does not keep a stale command.
  WriteCommand(Bus, CommandRegister, 0);
  if (!Kind80) return Done;
  // A command never acknowledged has its done bit clear already: that is no success.
  const BOOLEAN Cleared = TbtMailboxPoll(MailboxRegister(Bus, StatusRegister), TBT_MAILBOX_POLL_READS, FALSE, &Status);
  return Done && Cleared;
}
