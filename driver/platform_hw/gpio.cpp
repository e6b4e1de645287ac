/*
 * Turns a pad id into register addresses through the series' group table, then reads ownership,
 * configuration and lock bits in the PCH's private register window. GpioSetOutputLevel is the
 * checked path: validity, ownership, then GpioWriteTxState, which unlocks the pad if needed,
 * writes the level and locks it again. Lock registers are read through the window but written by
 * sideband message.
 */
#include "platform_hw/gpio.h"
#include "keep_symbol.h"

#include "hw_access.h"
#include "platform_hw/gpio_group_table.h"
#include "platform_hw/pch_sideband.h"
#include "platform_hw/pch_series.h"
#include "platform_hw/pci_express.h"

namespace {

UINT8 PadChipsetId(GPIO_PAD Pad) { return static_cast<UINT8>(Pad >> 24); }
UINT8 PadGroupIndex(GPIO_PAD Pad) { return static_cast<UINT8>(Pad >> 16); }
UINT16 PadNumber(GPIO_PAD Pad) { return static_cast<UINT16>(Pad); }
// Pad 0x04020011 has group id 0x0402: chipset id 4 above group index 2.
UINT16 PadGroupId(GPIO_PAD Pad) { return static_cast<UINT16>(Pad >> 16); }

// The group row of GroupIndex in the platform's table, or NULL beyond its end.
const GPIO_GROUP_INFO_ROW *GroupRow(UINT8 GroupIndex) {
  UINTN Count = 0;
  const GPIO_GROUP_INFO_ROW *Table = GpioGetGroupTable(&Count);
  return GroupIndex < Count ? &Table[GroupIndex] : nullptr;
}

UINT32 ReadPrivate(const GPIO_GROUP_INFO_ROW &Row, UINT16 Register) {
  return MmioRead32(PchPcrAddress(static_cast<UINT8>(Row.PortId), Register));
}

UINT16 Dw0Register(const GPIO_GROUP_INFO_ROW &Row, UINT16 Number) {
  return static_cast<UINT16>(Row.PadConfigBase + Number * 16);
}

UINT16 TxLockRegister(const GPIO_GROUP_INFO_ROW &Row, UINT32 LockIndex) {
  return static_cast<UINT16>(Row.TxLockBase + LockIndex * 8);
}

}  // namespace

KEEP_SYMBOL BOOLEAN GpioIsPadValid(GPIO_PAD Pad) {
  const UINT8 Series = PchGetSeries();
  UINTN Count = 0;
  const GPIO_GROUP_INFO_ROW *Table = GpioGroupTableOfSeries(Series, &Count);
  if (PadChipsetId(Pad) != PchGpioChipsetId(Series)) return FALSE;
  // This bound must hold before the row is indexed below.
  if (PadGroupIndex(Pad) >= Count) return FALSE;
  return PadNumber(Pad) < Table[PadGroupIndex(Pad)].PadCount;
}

KEEP_SYMBOL EFI_STATUS GpioGetPadOwnership(GPIO_PAD Pad, UINT32 *Ownership) {
  if (Ownership == nullptr || !GpioIsPadValid(Pad)) return EFI_INVALID_PARAMETER;
  // GpioIsPadValid has bounded the group index, so GroupRow cannot give NULL here.
  const GPIO_GROUP_INFO_ROW &Row = *GroupRow(PadGroupIndex(Pad));
  const UINT16 Number = PadNumber(Pad);
  // Pad 13 is in the second register (base + 4), and its field is bits 21-20, reached by a shift
  // of 20.
  const UINT32 Value = ReadPrivate(Row, static_cast<UINT16>(Row.OwnershipBase + (Number / 8) * 4));
  *Ownership = (Value >> (4 * (Number % 8))) & 0x3;
  return EFI_SUCCESS;
}

KEEP_SYMBOL UINT32 GpioReadPadDw0(GPIO_PAD Pad) {
  const GPIO_GROUP_INFO_ROW *Row = GroupRow(PadGroupIndex(Pad));
  if (Row == nullptr) return 0xFFFFFFFF;
  return ReadPrivate(*Row, Dw0Register(*Row, PadNumber(Pad)));
}

KEEP_SYMBOL VOID GpioSetOutputLevel(GPIO_PAD Pad, UINT32 Level) {
  if (Level > 1 || !GpioIsPadValid(Pad)) return;
  UINT32 Ownership = 0;
  if (EFI_ERROR(GpioGetPadOwnership(Pad, &Ownership)) || Ownership != 0) return;
  GpioWriteTxState(Pad, Level);
}

VOID GpioWriteTxState(GPIO_PAD Pad, UINT32 Level) {
  const GPIO_GROUP_INFO_ROW *Row = GroupRow(PadGroupIndex(Pad));
  if (Row == nullptr) return;
  const UINT16 Number = PadNumber(Pad);
  const UINT32 LockIndex = Number / 32;
  const UINT32 LockBit = 1u << (Number % 32);
  const UINT16 GroupId = PadGroupId(Pad);
  const BOOLEAN Locked = (GpioReadTxLock(GroupId, LockIndex) & LockBit) != 0;
  // Clears this pad's lock bit alone; the neighbours in the same 32-pad register keep theirs.
  if (Locked) GpioWriteTxLock(GroupId, LockIndex, ~LockBit, 0);
  const UINTN Dw0 = PchPcrAddress(static_cast<UINT8>(Row->PortId), Dw0Register(*Row, Number));
  // The level is ORed in without a mask, so a value other than 0 or 1 could change other
  // configuration bits.
  MmioWrite32(Dw0, (MmioRead32(Dw0) & ~GPIO_DW0_TX_STATE) | Level);
  // Only a lock found set is restored, so a pad that was unlocked stays unlocked.
  if (Locked) GpioWriteTxLock(GroupId, LockIndex, 0xFFFFFFFF, LockBit);
}

UINT32 GpioReadTxLock(UINT16 GroupId, UINT32 LockIndex) {
  const GPIO_GROUP_INFO_ROW *Row = GroupRow(static_cast<UINT8>(GroupId));
  if (Row == nullptr || Row->TxLockBase == GPIO_REGISTER_ABSENT) return 0;
  return ReadPrivate(*Row, TxLockRegister(*Row, LockIndex));
}

EFI_STATUS GpioWriteTxLock(UINT16 GroupId, UINT32 LockIndex, UINT32 AndMask, UINT32 OrMask) {
  const UINT8 Series = PchGetSeries();
  UINTN Count = 0;
  const GPIO_GROUP_INFO_ROW *Table = GpioGroupTableOfSeries(Series, &Count);
  const UINT32 First = static_cast<UINT32>(PchGpioChipsetId(Series)) * 0x100;
  const UINT8 Index = static_cast<UINT8>(GroupId);
  // Chipset id 4 with 15 groups accepts ids 0x0400 to 0x040E; an id with another chipset's upper
  // byte is refused even if its low byte fits.
  if (GroupId < First || GroupId > First + Count - 1 || Index >= Count) return EFI_INVALID_PARAMETER;
  const GPIO_GROUP_INFO_ROW &Row = Table[Index];
  // With 24 pads only lock index 0 passes; with 40, indexes 0 and 1.
  if (LockIndex > (Row.PadCount - 1u) / 32u) return EFI_INVALID_PARAMETER;
  if (Row.TxLockBase == GPIO_REGISTER_ABSENT) return EFI_UNSUPPORTED;
  UINT32 Value = (GpioReadTxLock(GroupId, LockIndex) & AndMask) | OrMask;
  UINT8 Response = 0;
  return PchSbiExecute(static_cast<UINT8>(Row.PortId), TxLockRegister(Row, LockIndex), &Value, &Response,
                       PCH_SBI_OPCODE_GPIO_LOCK);
}
