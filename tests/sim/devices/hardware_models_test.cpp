// The device models catch what a driver gets wrong: every access of a wrong width, to a
// register that is not there, or against the hardware's rules is one misuse; devices appear
// where their root port's bus numbers put them; a wait that never ends stops the test.
#include <functional>

#include "hw_access.h"
#include "tests/support/hardware_test.h"

namespace sim::testing {
namespace {

class HardwareModelsTest : public HardwareTest {
 protected:
  void SetUp() override {
    // The controller sits behind root port 0x1C function 0, whose secondary and subordinate bus
    // are both 0x70, so the tests reach it through Cfg(0x70, 0, 0, ...).
    Tbt = &Hw.AddThunderbolt(Hw.AddRootPort(0x1C, 0, 0x70, 0x70));
    // Takes pad 7 away from the host, which the DW0 write case at 0x0790 + 7 * 16 = 0x0800 relies
    // on.
    Hw.Pch.PadById(0x03010007).Ownership = 2;
  }
  TbtControllerModel *Tbt = nullptr;
};

// Each function has 4 KiB of configuration space, each device 8 functions and each bus 32 devices.
// Cfg(0, 31, 0, 2) is 0xF0000000 + 0xF8000 + 2 = 0xF00F8002. Arguments are not range-checked, so a
// register of 0x1000 or more lands in the next function.
constexpr UINTN Cfg(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return 0xF0000000 + Bus * 0x100000 + Device * 0x8000 + Function * 0x1000 + Register;
}
// Each port has a 64 KiB block: Pcr(0x6E, 0x07E0) is 0xFD6E07E0.
constexpr UINTN Pcr(UINTN Port, UINTN Register) { return 0xFD000000 + Port * 0x10000 + Register; }

// Device is a piece of text that the misuse message must contain, so a case fails too when the
// wrong model complains.
TEST_F(HardwareModelsTest, EachWrongAccessIsOneMisuse) {
  struct Case {
    const char *What;
    std::function<void()> Access;
    const char *Device;
  };
  const Case Cases[] = {
      {"16-bit read of the EC status port", [] { IoRead16(0x1604); }, "EC"},
      {"32-bit write to the EC data port", [] { IoWrite32(0x1600, 0); }, "EC"},
      {"16-bit read of the PM timer", [] { IoRead16(0x1808); }, "PM timer"},
      {"write to the PM timer", [] { IoWrite32(0x1808, 0); }, "PM timer"},
      {"32-bit read of PM1 enable", [] { IoRead32(0x1802); }, "PM1 enable"},
      {"unaligned 32-bit configuration read", [] { MmioRead32(Cfg(0, 31, 0, 2)); }, "PCI Express window"},
      {"8-bit read of the LPC device id", [] { MmioRead8(Cfg(0, 31, 0, 2)); }, "LPC bridge"},
      {"32-bit read across vendor and device id", [] { MmioRead32(Cfg(0, 31, 0, 0)); }, "LPC bridge"},
      {"write to the LPC device id", [] { MmioWrite16(Cfg(0, 31, 0, 2), 0); }, "LPC bridge"},
      {"16-bit read of the mailbox status", [] { MmioRead16(Cfg(0x70, 0, 0, 0x548)); }, "Thunderbolt"},
      {"16-bit write of the mailbox command", [] { MmioWrite16(Cfg(0x70, 0, 0, 0x54C), 0x35); }, "Thunderbolt"},
      {"write to the mailbox status", [] { MmioWrite32(Cfg(0x70, 0, 0, 0xEC), 0); }, "Thunderbolt"},
      {"mailbox command without the start bit", [] { MmioWrite32(Cfg(0x70, 0, 0, 0x54C), 0x34); }, "Thunderbolt"},
      {"32-bit read of the controller's command register", [] { MmioRead32(Cfg(0x70, 0, 0, 0x04)); }, "Thunderbolt"},
      {"16-bit read across the root port's bus numbers", [] { MmioRead16(Cfg(0, 0x1C, 0, 0x18)); }, "root port"},
      {"16-bit read of the root port's id", [] { MmioRead16(Cfg(0, 0x1C, 0, 0x00)); }, "root port"},
      {"32-bit read across the sideband status and routing", [] { MmioRead32(Cfg(0, 31, 1, 0xD8)); }, "P2SB"},
      {"8-bit write of the sideband target", [] { MmioWrite8(Cfg(0, 31, 1, 0xD0), 0); }, "P2SB"},
      {"16-bit private register read", [] { MmioRead16(Pcr(0x6E, 0x07E0)); }, "PCH private"},
      {"private register the PCH does not have", [] { MmioRead32(Pcr(0x6E, 0x0000)); }, "PCH private"},
      {"private register of a port with nothing", [] { MmioRead32(Pcr(0x12, 0x0000)); }, "PCH private"},
      {"TX-lock write through the window", [] { MmioWrite32(Pcr(0x6E, 0x008C), 0); }, "PCH private"},
      {"ownership write", [] { MmioWrite32(Pcr(0x6E, 0x0030), 0); }, "PCH private"},
      {"DW0 write to a pad the host does not own", [] { MmioWrite32(Pcr(0x6E, 0x0790 + 7 * 16), 1); }, "PCH private"},
      {"root-port function map write", [] { MmioWrite32(Pcr(0x84, 0x0000), 0); }, "PCH private"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Clearing before each access keeps the count at one per case and drops whatever SetUp or the
    // previous case logged.
    Platform.Log().Clear();
    C.Access();
    const std::vector<std::string> Found = Misuses();
    // This has to be an ASSERT: with an empty list, Found[0] below would read past the end.
    ASSERT_EQ(Found.size(), 1u) << Join(Found);
    EXPECT_NE(Found[0].find(C.Device), std::string::npos) << Found[0];
  }
  // Nothing clears the log after the last case, so its deliberate misuse is dealt with here.
  ForgiveMisuse();
}

// Counterpart of the table above: the same devices, accessed with widths and directions the models
// accept. A model made too strict fails here.
TEST_F(HardwareModelsTest, TheRightAccessesAreNoMisuse) {
  IoRead8(0x1604);
  IoRead8(0x1600);
  IoRead32(0x1808);
  // Writes back the value just read, so the enable bits keep their state.
  IoWrite16(0x1802, IoRead16(0x1802));
  MmioRead16(Cfg(0, 31, 0, 2));
  MmioRead32(Cfg(0x70, 0, 0, 0x548));
  // 0x35 has bit 0, the start bit, set; 0x34 in the misuse table lacks it. The following write of
  // 0 shows that clearing the whole command register is accepted even without that bit.
  MmioWrite32(Cfg(0x70, 0, 0, 0x54C), 0x35);
  MmioWrite32(Cfg(0x70, 0, 0, 0x54C), 0);
  MmioRead16(Cfg(0x70, 0, 0, 0x04));
  MmioRead32(Cfg(0x70, 0, 0, 0x08));
  MmioRead32(Cfg(0, 0x1C, 0, 0x00));
  // The secondary bus number is a single byte at 0x19, and 0x70 is the value it already has, so
  // the controller does not move.
  MmioWrite8(Cfg(0, 0x1C, 0, 0x19), 0x70);
  MmioRead16(Cfg(0, 31, 1, 0xD8));
  MmioRead32(Pcr(0x6E, 0x07E0));
  // Reading this register is allowed, while writing it through the window is a misuse in the table
  // above.
  MmioRead32(Pcr(0x6E, 0x008C));
  MmioRead32(Pcr(0x84, 0x0000));
  // Unmodelled functions are not there: all ones, and no complaint.
  EXPECT_EQ(MmioRead32(Cfg(0, 3, 0, 0)), 0xFFFFFFFFu);
  EXPECT_TRUE(Misuses().empty()) << Join(Misuses());
}

// The device answers only on the secondary bus itself. With 0x05-0x08, bus 0x05 answers, but bus
// 0x06 does not although it lies within the range. A port with both numbers zero, or with a
// secondary above its subordinate (0x09-0x08), forwards nothing.
TEST_F(HardwareModelsTest, TheDeviceBehindARootPortAnswersOnItsSecondaryBus) {
  PciRootPort &Port = *Hw.Pci.RootPort(0x1C, 0);
  struct Case {
    uint8_t Secondary, Subordinate;
    UINTN Bus;
    bool Answers;
  };
  const Case Cases[] = {
      {0x70, 0x70, 0x70, true}, {0x70, 0x70, 0x71, false}, {0x05, 0x08, 0x05, true}, {0x05, 0x08, 0x06, false},
      {0x05, 0x08, 0x70, false}, {0x00, 0x00, 0x00, false}, {0x09, 0x08, 0x09, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Secondary) + "-" + std::to_string(C.Subordinate) + " bus " + std::to_string(C.Bus));
    MmioWrite8(Cfg(0, 0x1C, 0, 0x19), C.Secondary);
    MmioWrite8(Cfg(0, 0x1C, 0, 0x1A), C.Subordinate);
    // An absent device reads as all ones, so any other value at register 0x08 counts as an answer.
    EXPECT_EQ(MmioRead32(Cfg(C.Bus, 0, 0, 0x08)) != 0xFFFFFFFF, C.Answers);
  }
  // The last case's 0x09 is still stored: the port keeps a secondary number even when the range is
  // invalid.
  EXPECT_EQ(Port.SecondaryBus(), 0x09);
  Port.Absent = true;
  EXPECT_EQ(MmioRead32(Cfg(0, 0x1C, 0, 0x00)), 0xFFFFFFFFu);
}

TEST_F(HardwareModelsTest, AForcePoweredControllerAppearsAfterItsPowerOnTime) {
  // Pad 5 of the same group as pad 7 in SetUp; its DW0 is at 0x0790 + 5 * 16 = 0x07E0, the
  // register written below.
  constexpr uint32_t kPad = 0x03010005;
  TbtControllerModel &Powered = Hw.AddThunderbolt(Hw.AddRootPort(0x1C, 4, 0x05, 0x05), kPad);
  Powered.PowerOnUs = 200000;
  const auto Present = [] { return MmioRead32(Cfg(0x05, 0, 0, 0x08)) != 0xFFFFFFFF; };
  EXPECT_FALSE(Present());
  // Only bit 0 changes, which drives the pad high and starts the power-on time; the other bits are
  // written back as read.
  MmioWrite32(Pcr(0x6E, 0x07E0), MmioRead32(Pcr(0x6E, 0x07E0)) | 1);
  // Stops one microsecond short of the 200000, so the two checks pin the exact moment of
  // appearance.
  Platform.AdvanceUs(199999);
  EXPECT_FALSE(Present());
  Platform.AdvanceUs(1);
  EXPECT_TRUE(Present());
  MmioWrite32(Pcr(0x6E, 0x07E0), MmioRead32(Pcr(0x6E, 0x07E0)) & ~1u);
  // No time is advanced first: dropping the pad removes the controller at once, with no delay like
  // the one at power-on.
  EXPECT_FALSE(Present());
  EXPECT_EQ(Device("tbt_present").size(), 1u);
}

TEST_F(HardwareModelsTest, PmTimerFollowsTheClockAndAWaitThatNeverEndsStopsTheTest) {
  // The highest 24-bit value, so the timer wraps on its first tick. One second is 3579545 ticks,
  // and the expected reading is 3579544.
  Hw.Pm.StartValue = 0xFFFFFF;
  Platform.AdvanceUs(1000000);  // a Stall moves the timer as well
  EXPECT_EQ(IoRead32(0x1808), (0xFFFFFF + 3579545u) & 0xFFFFFF);
  Hw.Pm.ReadLimit = 1000;
  // Nothing in the loop ends it, so only the model's exception can. The recorded count is 1001
  // because the read that goes over the limit of 1000 is counted too.
  EXPECT_THROW(
      {
        for (;;) IoRead32(0x1808);
      },
      std::runtime_error);
  EXPECT_EQ(Hw.Pm.Waits().back().Reads, 1001u);
}

}  // namespace
}  // namespace sim::testing
