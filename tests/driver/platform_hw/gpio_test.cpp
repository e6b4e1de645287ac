// GPIO pads against the PCH model: validation, ownership and the output write with the TX lock
// released and set again through the sideband, for every pad of each series (the model lays
// out its registers from a transcription of its own, so a wrong table value on either side
// reaches a wrong register), and the single-pad rules as a table.
#include "platform_hw/gpio.h"
#include "platform_hw/gpio_group_table.h"
#include "sim/devices/device_events.h"
#include "tests/support/hardware_test.h"

namespace sim::testing {
namespace {

class GpioTest : public HardwareTest {
 protected:
  void UseSeries(uint16_t DeviceId) {
    Hw.Pch.SetLpcDeviceId(DeviceId);
    Platform.Log().RecordHardware = false;
  }
  size_t Dw0Writes() const { return Platform.Log().Ops("device", "gpio_dw0").size(); }
  size_t Messages() { return Hw.Pch.P2sb().Messages().size(); }
};

class GpioSeriesTest : public GpioTest, public ::testing::WithParamInterface<uint16_t> {
 protected:
  void SetUp() override { UseSeries(GetParam()); }
};

TEST_P(GpioSeriesTest, EveryPadIsValidAndItsNeighboursBeyondTheTableAreNot) {
  UINTN Rows = 0;
  const GPIO_GROUP_INFO_ROW *Table = GpioGetGroupTable(&Rows);
  ASSERT_EQ(Rows, GpioLayout(Hw.Pch.SeriesB()).size());
  const uint32_t Chipset = static_cast<uint32_t>(GpioChipsetId(Hw.Pch.SeriesB())) << 24;
  for (size_t G = 0; G < Rows; ++G) {
    const uint32_t Group = Chipset | static_cast<uint32_t>(G) << 16;
    EXPECT_EQ(Table[G].PadCount, GpioLayout(Hw.Pch.SeriesB())[G].PadCount) << G;
    EXPECT_TRUE(GpioIsPadValid(Group | 0));
    EXPECT_TRUE(GpioIsPadValid(Group | (Table[G].PadCount - 1u)));
    EXPECT_FALSE(GpioIsPadValid(Group | Table[G].PadCount));
    EXPECT_FALSE(GpioIsPadValid(Group | 0xFFFF));
  }
  EXPECT_FALSE(GpioIsPadValid(Chipset | static_cast<uint32_t>(Rows) << 16));
  EXPECT_FALSE(GpioIsPadValid(Chipset | 0xFF0000));
  // The other series' chipset id.
  EXPECT_FALSE(GpioIsPadValid((Chipset ^ 0x07000000) | 5));
  EXPECT_FALSE(GpioIsPadValid(0));
}

TEST_P(GpioSeriesTest, OwnershipOfEveryPadComesFromItsOwnField) {
  // Every other pad owned by another agent with a value of its own, so that a wrong register
  // or shift reads a wrong value.
  for (PchModel::Pad &Target : Hw.Pch.Pads()) {
    Hw.Pch.SetAllOwnership(3);
    Target.Ownership = 1;
    UINT32 Ownership = 0xAAAA;
    ASSERT_EQ(GpioGetPadOwnership(Target.Id, &Ownership), EFI_SUCCESS) << Target.Name;
    EXPECT_EQ(Ownership, 1u) << Target.Name;
    // The field is 4 bits wide; only its low two bits are the ownership.
    Target.Ownership = 0xE;
    EXPECT_EQ(GpioGetPadOwnership(Target.Id, &Ownership), EFI_SUCCESS);
    EXPECT_EQ(Ownership, 2u) << Target.Name;
  }
}

TEST_P(GpioSeriesTest, EveryPadIsDrivenAndALockFoundSetIsSetAgain) {
  std::vector<PchModel::Pad> &Pads = Hw.Pch.Pads();
  for (size_t I = 0; I < Pads.size(); ++I) Pads[I].TxLocked = I % 3 == 0;
  for (size_t I = 0; I < Pads.size(); ++I) {
    SCOPED_TRACE(Pads[I].Name);
    const std::vector<PchModel::Pad> Before = Pads;
    const size_t MessagesBefore = Messages();
    GpioSetOutputLevel(Pads[I].Id, 1);
    EXPECT_TRUE(Pads[I].Tx());
    EXPECT_EQ(GpioReadPadDw0(Pads[I].Id) & 3u, 3u);  // TX, and RX following it
    EXPECT_EQ(Messages() - MessagesBefore, Pads[I].TxLocked ? 2u : 0u);
    for (size_t J = 0; J < Pads.size(); ++J) {
      EXPECT_EQ(Pads[J].TxLocked, Before[J].TxLocked) << Pads[J].Name;
      if (J != I) EXPECT_EQ(Pads[J].Dw0, Before[J].Dw0) << Pads[J].Name;
    }
    GpioSetOutputLevel(Pads[I].Id, 0);
    EXPECT_FALSE(Pads[I].Tx());
  }
}

INSTANTIATE_TEST_SUITE_P(Series, GpioSeriesTest, ::testing::Values(0xA305, 0x9D8A, 0xA340),
                         [](const auto &Info) { return "Id" + HexValue(Info.param, 4).substr(2); });

TEST_F(GpioTest, OutputWriteRulesForOnePad) {
  UseSeries(0xA305);
  constexpr GPIO_PAD kPad = 0x03010005;  // GPP_B5: port 0x6E, DW0 at 0x07E0, TX lock 0x008C bit 5
  struct Case {
    const char *What;
    GPIO_PAD Pad;
    UINT32 Level;
    uint8_t Ownership;
    uint32_t LockedPads;  // TX-lock bits of GPP_B0-25 before
    bool P2sbHidden;
    bool TxAfter;
    size_t Dw0Writes;
    std::vector<uint32_t> LockMessages;  // data of the sideband messages
  };
  const Case Cases[] = {
      {"unlocked pad driven high", kPad, 1, 0, 0, false, true, 1, {}},
      {"locked pad: released, written, locked again; other bits kept", kPad, 1, 0, 0x02000021, false, true, 1,
       {0x02000001, 0x02000021}},
      {"hidden P2SB: the write goes ahead and the lock holds the output", kPad, 1, 0, 0x20, true, false, 1, {}},
      {"hidden P2SB, unlocked pad", kPad, 1, 0, 0, true, true, 1, {}},
      {"level 2 writes nothing", kPad, 2, 0, 0, false, false, 0, {}},
      {"owned by another agent (1)", kPad, 1, 1, 0, false, false, 0, {}},
      {"owned by another agent (2)", kPad, 1, 2, 0, false, false, 0, {}},
      {"owned by another agent (3)", kPad, 1, 3, 0x20, false, false, 0, {}},
      {"chipset id 4 on series 1 is invalid", 0x04010005, 1, 0, 0, false, false, 0, {}},
      {"pad number equal to the pad count", 0x0301001A, 1, 0, 0, false, false, 0, {}},
      {"group index equal to the row count", 0x03110000, 1, 0, 0, false, false, 0, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Hw.Pch.SetLpcDeviceId(0xA305);  // fresh pads
    Hw.Pch.P2sb().Hidden = C.P2sbHidden;
    PchModel::Pad &Pad = Hw.Pch.PadById(kPad);
    Pad.Ownership = C.Ownership;
    Pad.Dw0 = 0x44000700;
    for (unsigned Bit = 0; Bit < 26; ++Bit) Hw.Pch.PadById(0x03010000 | Bit).TxLocked = (C.LockedPads >> Bit) & 1;
    const size_t Writes = Dw0Writes();
    const size_t MessagesBefore = Messages();
    GpioSetOutputLevel(C.Pad, C.Level);
    EXPECT_EQ(Pad.Tx(), C.TxAfter);
    EXPECT_EQ(Pad.Dw0 & ~1u, 0x44000700u);
    EXPECT_EQ(Dw0Writes() - Writes, C.Dw0Writes);
    std::vector<uint32_t> Data;
    for (size_t M = MessagesBefore; M < Messages(); ++M) {
      const SidebandMessage &Message = Hw.Pch.P2sb().Messages()[M];
      EXPECT_EQ(Message.Port, 0x6E);
      EXPECT_EQ(Message.Offset, 0x008Cu);
      EXPECT_EQ(Message.Opcode, 0x13);
      EXPECT_EQ(Message.Response, 0);
      Data.push_back(Message.Data);
    }
    EXPECT_EQ(Data, C.LockMessages);
    for (unsigned Bit = 0; Bit < 26; ++Bit) EXPECT_EQ(Hw.Pch.PadById(0x03010000 | Bit).TxLocked, ((C.LockedPads >> Bit) & 1) != 0);
  }
}

TEST_F(GpioTest, TheOutputWriteChangesDw0Bit0AndEachLockWriteOnlyThePadsOwnBit) {
  UseSeries(0xA305);
  // VGPIO (group 12, port 0x6D, 40 pads): pad 5's lock is bit 5 of a register of 32 pads
  // (0x00A4), pad 37's bit 5 of one of 8 (0x00AC). Each row finds every other bit of the pad's
  // DW0 and of its lock register set, or every one clear.
  constexpr uint32_t kVgpio = 0x030C0000;
  struct Case {
    const char *What;
    uint32_t Number;
    UINT32 Level;
    uint32_t Dw0;           // as found; the pad's input (bit 1) reads as its output
    bool NeighboursLocked;  // the other pads of its lock register
    bool Locked;
    uint32_t Dw0Written;
    std::vector<uint32_t> LockMessages;  // release, then lock again
  };
  const Case Cases[] = {
      {"pad 5 driven high, every other bit set", 5, 1, 0xFFFFFFFC, true, true, 0xFFFFFFFD, {0xFFFFFFDF, 0xFFFFFFFF}},
      {"pad 5 driven high, every other bit clear", 5, 1, 0x00000000, false, true, 0x00000001, {0x00000000, 0x00000020}},
      {"pad 5 driven low, every other bit set", 5, 0, 0xFFFFFFFD, true, true, 0xFFFFFFFE, {0xFFFFFFDF, 0xFFFFFFFF}},
      {"pad 5 driven low, every other bit clear", 5, 0, 0x00000001, false, true, 0x00000002, {0x00000000, 0x00000020}},
      {"pad 5 unlocked among locked neighbours", 5, 1, 0xFFFFFFFC, true, false, 0xFFFFFFFD, {}},
      {"pad 37 driven high, every other bit set", 37, 1, 0xFFFFFFFC, true, true, 0xFFFFFFFD, {0xDF, 0xFF}},
      {"pad 37 driven high, every other bit clear", 37, 1, 0x00000000, false, true, 0x00000001, {0x00, 0x20}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Hw.Pch.SetLpcDeviceId(0xA305);  // fresh pads
    PchModel::Pad &Pad = Hw.Pch.PadById(kVgpio | C.Number);
    Pad.Dw0 = C.Dw0;
    const uint32_t First = C.Number / 32 * 32;
    for (uint32_t N = First; N < First + 32 && N < 40; ++N) Hw.Pch.PadById(kVgpio | N).TxLocked = C.NeighboursLocked;
    Pad.TxLocked = C.Locked;
    const std::vector<PchModel::Pad> Before = Hw.Pch.Pads();
    const size_t Writes = Dw0Writes();
    const size_t MessagesBefore = Messages();
    GpioSetOutputLevel(Pad.Id, C.Level);
    const std::vector<TraceEvent> Dw0Events = Platform.Log().Ops("device", "gpio_dw0");
    ASSERT_EQ(Dw0Events.size(), Writes + 1);
    EXPECT_EQ(Dw0Events.back().Data["value"].get<uint32_t>(), C.Dw0Written);
    EXPECT_EQ(Pad.Dw0, (C.Dw0 & ~1u) | C.Level);
    std::vector<uint32_t> Data;
    for (size_t M = MessagesBefore; M < Messages(); ++M) {
      const SidebandMessage &Message = Hw.Pch.P2sb().Messages()[M];
      EXPECT_EQ(Message.Port, 0x6D);
      EXPECT_EQ(Message.Offset, C.Number < 32 ? 0x00A4u : 0x00ACu);
      Data.push_back(Message.Data);
    }
    EXPECT_EQ(Data, C.LockMessages);
    for (size_t I = 0; I < Before.size(); ++I) {
      EXPECT_EQ(Hw.Pch.Pads()[I].TxLocked, Before[I].TxLocked) << Before[I].Name;
      if (Before[I].Id != Pad.Id) EXPECT_EQ(Hw.Pch.Pads()[I].Dw0, Before[I].Dw0) << Before[I].Name;
    }
  }
}

TEST_F(GpioTest, TxLockRegistersByGroupIdAndIndex) {
  UseSeries(0xA305);
  struct Case {
    UINT16 GroupId;
    UINT32 LockIndex;
    EFI_STATUS WriteStatus;
    uint32_t Register;  // TX-lock register the message goes to
  };
  const Case Cases[] = {
      {0x0300, 0, EFI_SUCCESS, 0x0084},           {0x0300, 1, EFI_INVALID_PARAMETER, 0},  // GPP_A, 25 pads
      {0x030C, 1, EFI_SUCCESS, 0x00A4 + 8},       {0x030C, 2, EFI_INVALID_PARAMETER, 0},  // VGPIO, 40 pads
      {0x0310, 0, EFI_SUCCESS, 0x008C},           {0x0311, 0, EFI_INVALID_PARAMETER, 0},  // JTAG; beyond
      {0x0400, 0, EFI_INVALID_PARAMETER, 0},      {0x02FF, 0, EFI_INVALID_PARAMETER, 0},
      {0x03FF, 0, EFI_INVALID_PARAMETER, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(HexValue(C.GroupId, 4) + " index " + std::to_string(C.LockIndex));
    const size_t Before = Messages();
    EXPECT_EQ(GpioWriteTxLock(C.GroupId, C.LockIndex, 0xFFFFFFFF, 0x1), C.WriteStatus);
    ASSERT_EQ(Messages() - Before, C.WriteStatus == EFI_SUCCESS ? 1u : 0u);
    if (C.WriteStatus == EFI_SUCCESS) EXPECT_EQ(Hw.Pch.P2sb().Messages().back().Offset, C.Register);
  }
  // (current AND mask) OR bits: pads 4-7 locked, clear them and set pad 0.
  for (unsigned Bit = 4; Bit < 8; ++Bit) Hw.Pch.PadById(0x03020000 | Bit).TxLocked = true;
  EXPECT_EQ(GpioReadTxLock(0x0302, 0), 0xF0u);
  EXPECT_EQ(GpioWriteTxLock(0x0302, 0, 0xFFFFFF0F, 0x1), EFI_SUCCESS);
  EXPECT_EQ(Hw.Pch.P2sb().Messages().back().Data, 0x1u);
  EXPECT_EQ(GpioReadTxLock(0x0302, 0), 0x1u);
  // Beyond the table there is nothing to read.
  EXPECT_EQ(GpioReadTxLock(0x0311, 0), 0u);
}

TEST_F(GpioTest, ReadsOfARowBeyondTheTableTouchNothing) {
  UseSeries(0xA305);
  Platform.Log().RecordHardware = true;
  Platform.Log().Clear();
  EXPECT_EQ(GpioReadPadDw0(0x03110000), 0xFFFFFFFFu);
  GpioWriteTxState(0x03FF0000, 1);
  for (const TraceEvent &E : Platform.Log().OfKind("hw")) EXPECT_LT(E.Data["address"].get<uint64_t>(), PchModel::kPcrBase);
  UINT32 Ownership = 0;
  EXPECT_EQ(GpioGetPadOwnership(0x03110000, &Ownership), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioGetPadOwnership(0x03010000, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace sim::testing
