// The boot ratio decision over the embedded-controller registers, and the MSR writes on every
// processor that follow it.
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "cpu_ratio/cpu_boot_ratio.h"
#include "sim/siblings/ec_access_fake.h"
#include "sim/siblings/mp_services_fake.h"
#include "sim/siblings/platform_data_fake.h"
#include "tests/support/driver_test.h"

namespace sim::testing {
namespace {

// Drives CpuBootRatioHook against fakes of its three protocols and checks what it read and wrote.
// Each test loads embedded-controller registers and boot ratios, installs the fakes, runs the
// hook, then reads the controller's read log, the hardware trace and the MSR values left behind.
// The hook first picks a ratio from the registers, then checks CPUID for SpeedStep, and only then
// touches MSRs: the enable bit on processor 0, the ratio on processor 0, the ratio on the others,
// and the enable bit back. The fakes and the trace keep their contents within a test, so loops
// over cases reset what they compare or look at the last entry.
constexpr uint32_t kPerfCtl = 0x199;
constexpr uint32_t kMiscEnable = 0x1A0;
// CPUID leaf 1 reports Enhanced SpeedStep in ECX bit 7, the third value given to SetCpuid.
constexpr uint32_t kEistSupported = 1u << 7;
constexpr uint64_t kEistEnable = 1ull << 16;
// The three ratios differ, so the value found in PERF_CTL tells which one was chosen.
constexpr uint8_t kRatio0 = 0x20, kRatio1 = 0x18, kRatio2 = 0x28;

// One MSR access as the trace shows it.
struct MsrAccess {
  unsigned Cpu;
  bool Write;
  uint32_t Index;
  uint64_t Value;
  bool operator==(const MsrAccess &) const = default;
};
// Lets a failed comparison print readable accesses. std::hex comes after the processor number, so
// {0, true, 0x199, 0x2000} prints as "CPU 0 write 199 = 2000".
std::ostream &operator<<(std::ostream &Out, const MsrAccess &A) {
  return Out << "CPU " << A.Cpu << (A.Write ? " write " : " read ") << std::hex << A.Index << " = " << A.Value;
}

// Starts with four processors that support SpeedStep and with distinct ratios. The protocols are
// not installed here, because some tests must leave one out or change it first.
class CpuBootRatioTest : public DriverTest {
 protected:
  void SetUp() override {
    Platform.AttachDriverGlobals();
    Platform.Bus().SetProcessorCount(4);
    Platform.Bus().SetCpuid(1, {0, 0, kEistSupported, 0});
    Data.Block()[PLATFORM_DATA_BOOT_RATIO0_OFFSET] = kRatio0;
    Data.Block()[PLATFORM_DATA_BOOT_RATIO1_OFFSET] = kRatio1;
    Data.Block()[PLATFORM_DATA_BOOT_RATIO2_OFFSET] = kRatio2;
  }
  void InstallAll() {
    Ec.Install(Platform);
    Mp.Install(Platform);
    Data.Install();
  }
  // Sets just the listed registers; others keep their value, so a loop over cases has to clear
  // them itself.
  void SetEc(const std::map<uint8_t, uint8_t> &Values) {
    for (const auto &[Register, Value] : Values) Ec.Registers[Register] = Value;
  }
  // The hook returns EFI_SUCCESS even when it sets no ratio or an interface is missing, so the
  // status proves little and the tests look at its effects.
  void Run() { EXPECT_EQ(CpuBootRatioHook(0x10037, 1, nullptr, 0), EFI_SUCCESS); }
  uint64_t Ratio(unsigned Cpu) { return (Platform.Bus().PeekMsr(Cpu, kPerfCtl) >> 8) & 0xFF; }
  // CPUID is traced under "hw" as well. It is dropped here but counted by HardwareAccesses, which
  // is how a test can show that not even CPUID ran.
  std::vector<MsrAccess> MsrAccesses() const {
    std::vector<MsrAccess> Out;
    for (const TraceEvent &E : Platform.Log().OfKind("hw")) {
      const std::string Op = E.Data["op"];
      if (Op != "msr_read" && Op != "msr_write") continue;
      Out.push_back({E.Data["cpu"], Op == "msr_write", E.Data["address"], E.Data["value"]});
    }
    return Out;
  }
  size_t HardwareAccesses() const { return Platform.Log().OfKind("hw").size(); }

  EcAccessFake Ec;
  MpServicesFake Mp;
  PlatformDataFake Data{Platform};
};

struct DecisionCase {
  const char *Name;
  std::map<uint8_t, uint8_t> Registers;
  uint8_t Chosen;
  std::vector<uint8_t> Reads;  // exactly these, in this order
};

// The rows sit on the edges of each condition. With 0x46 bit 4 set and 0x34 bit 7 clear, 0xC9
// qualifies at 90 but not at 89. After that 0x38 or 0x39 qualifies with bit 7 set, bit 4 clear and
// a low count of at least 2: 0x82 passes, while 0x92, 0x81 and 0x07 fail. Both are read even when
// 0x38 already qualifies. Runs ending in kRatio0 or kRatio1 read 0x46 once more at the end; runs
// ending in kRatio2 do not.
TEST_F(CpuBootRatioTest, TheRatioDecisionReadsOnlyWhatItNeeds) {
  const std::vector<DecisionCase> Cases = {
      {"0x46 bit 4 clear", {{0x46, 0x00}}, kRatio1, {0x46, 0x46}},
      {"0x46 every bit but 4", {{0x46, 0xEF}, {0x34, 0x80}}, kRatio1, {0x46, 0x46}},
      {"0x34 bit 7 forces the alternate", {{0x46, 0x10}, {0x34, 0x80}}, kRatio2, {0x46, 0x34}},
      {"0xC9 of 90", {{0x46, 0x10}, {0x34, 0x7F}, {0xC9, 90}}, kRatio0, {0x46, 0x34, 0xC9, 0x46}},
      {"0xC9 compared unsigned", {{0x46, 0x10}, {0xC9, 0xFF}}, kRatio0, {0x46, 0x34, 0xC9, 0x46}},
      {"0x38 qualifies", {{0x46, 0x10}, {0xC9, 89}, {0x38, 0x82}}, kRatio0, {0x46, 0x34, 0xC9, 0x38, 0x39, 0x46}},
      {"0x39 qualifies", {{0x46, 0x10}, {0xC9, 89}, {0x39, 0x87}}, kRatio0, {0x46, 0x34, 0xC9, 0x38, 0x39, 0x46}},
      {"both qualify", {{0x46, 0x10}, {0x38, 0x82}, {0x39, 0x82}}, kRatio0, {0x46, 0x34, 0xC9, 0x38, 0x39, 0x46}},
      {"0x38 bit 4 set, 0x39 count 1", {{0x46, 0x10}, {0xC9, 89}, {0x38, 0x92}, {0x39, 0x81}}, kRatio2,
       {0x46, 0x34, 0xC9, 0x38, 0x39}},
      {"bit 7 clear in both", {{0x46, 0x10}, {0x38, 0x07}, {0x39, 0x7F}}, kRatio2, {0x46, 0x34, 0xC9, 0x38, 0x39}},
      {"nothing qualifies", {{0x46, 0x10}}, kRatio2, {0x46, 0x34, 0xC9, 0x38, 0x39}},
  };
  InstallAll();
  for (const DecisionCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Ec.Registers = {};
    Ec.ReadLog.clear();
    SetEc(C.Registers);
    Run();
    EXPECT_EQ(Ec.ReadLog, C.Reads);
    for (unsigned Cpu = 0; Cpu < 4; ++Cpu) EXPECT_EQ(Ratio(Cpu), C.Chosen) << "CPU " << Cpu;
  }
}

// Processor 1 starts with all bits set to show which survive: replacing bits 8 to 14 with 0x20
// leaves bit 15 set, so that byte becomes 0xA0. Processor 2 shows that the upper half of the
// register is kept. MISC_ENABLE goes from 0x840089 to 0x850089 and back.
TEST_F(CpuBootRatioTest, PerfCtlBits8To14AreReplacedOnEveryProcessorAndMiscEnableOnlyOnTheBootProcessor) {
  Platform.Bus().SetProcessorCount(3);
  Platform.Bus().PokeMsr(0, kMiscEnable, 0x840089);
  Platform.Bus().PokeMsr(0, kPerfCtl, 0x1F00);
  Platform.Bus().PokeMsr(1, kPerfCtl, 0xFFFFFFFFFFFFFFFF);
  Platform.Bus().PokeMsr(2, kPerfCtl, 0x100000000);
  SetEc({{0x46, 0x10}, {0xC9, 90}});  // BootRatio0
  InstallAll();
  Run();
  const std::vector<MsrAccess> Expected = {
      {0, false, kMiscEnable, 0x840089}, {0, true, kMiscEnable, 0x840089 | kEistEnable},
      {0, false, kPerfCtl, 0x1F00},      {0, true, kPerfCtl, 0x2000},
      {1, false, kPerfCtl, ~0ULL},       {1, true, kPerfCtl, 0xFFFFFFFFFFFFA0FF},
      {2, false, kPerfCtl, 0x100000000}, {2, true, kPerfCtl, 0x100002000},
      {0, false, kMiscEnable, 0x840089 | kEistEnable}, {0, true, kMiscEnable, 0x840089},
  };
  EXPECT_EQ(MsrAccesses(), Expected);
  ASSERT_EQ(Mp.StartupCalls().size(), 1u);
  const MpServicesFake::StartupCall &Call = Mp.StartupCalls()[0];
  EXPECT_EQ(Call.Procedure, "SetPerfCtlRatioOnAp");
  // TRUE runs the processors one after another, which gives the trace a fixed order. A NULL
  // WaitEvent makes the call block, so MISC_ENABLE is restored only after they have finished.
  EXPECT_EQ(Call.SingleThread, TRUE);
  EXPECT_EQ(Call.WaitEvent, nullptr);
  EXPECT_EQ(Call.TimeoutInMicroseconds, 0u);
  EXPECT_EQ(Call.ProcedureArgument, nullptr);
  EXPECT_EQ(Call.FailedCpuList, nullptr);
  EXPECT_EQ(Call.RanOn, (std::vector<unsigned>{1, 2}));
}

// Without clearing first, 0x20 over 0x1F00 would give 0x3F00. Bit 15 is outside the cleared field:
// 0x85 sets it, and a bit 15 that was already set stays, so 0x05 over 0x8000 gives 0x8500.
TEST_F(CpuBootRatioTest, RatiosOf0x80AndAboveAlsoSetBit15AndTheFieldIsClearedFirst) {
  // (ratio, PERF_CTL before, after)
  const std::vector<std::tuple<uint8_t, uint64_t, uint64_t>> Cases = {
      {0x20, 0x1F00, 0x2000}, {0x01, 0x7F00, 0x0100}, {0x85, 0x0000, 0x8500}, {0x05, 0x8000, 0x8500}};
  SetEc({{0x46, 0x00}});  // BootRatio1
  InstallAll();
  for (const auto &[Ratio, Before, After] : Cases) {
    // The ratio is read from the block on every run, so changing it needs no new installation.
    Data.Block()[PLATFORM_DATA_BOOT_RATIO1_OFFSET] = Ratio;
    for (unsigned Cpu = 0; Cpu < 4; ++Cpu) Platform.Bus().PokeMsr(Cpu, kPerfCtl, Before);
    Run();
    for (unsigned Cpu = 0; Cpu < 4; ++Cpu) EXPECT_EQ(Platform.Bus().PeekMsr(Cpu, kPerfCtl), After) << "ratio " << +Ratio << " CPU " << Cpu;
  }
}

TEST_F(CpuBootRatioTest, MsrWritesKeepEveryBitOutsideWhatTheyChange) {
  // IA32_MISC_ENABLE is set and restored in bit 16 alone, IA32_PERF_CTL changed in bits 8-14
  // alone, on the boot processor and on the application processor alike: one row finds every
  // other bit set, one every other bit clear.
  struct Case {
    const char *What;
    uint64_t MiscEnable, PerfCtl, PerfCtlWritten;
  };
  const Case Cases[] = {
      {"every other bit set", ~kEistEnable, ~0x7F00ULL, 0xFFFFFFFFFFFF98FF},
      {"every other bit clear", 0, 0, 0x1800},
  };
  Platform.Bus().SetProcessorCount(2);
  InstallAll();  // BootRatio1, 0x18
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Platform.Log().Clear();
    Platform.Bus().PokeMsr(0, kMiscEnable, C.MiscEnable);
    for (unsigned Cpu = 0; Cpu < 2; ++Cpu) Platform.Bus().PokeMsr(Cpu, kPerfCtl, C.PerfCtl);
    Run();
    const std::vector<MsrAccess> Expected = {
        {0, false, kMiscEnable, C.MiscEnable},           {0, true, kMiscEnable, C.MiscEnable | kEistEnable},
        {0, false, kPerfCtl, C.PerfCtl},                 {0, true, kPerfCtl, C.PerfCtlWritten},
        {1, false, kPerfCtl, C.PerfCtl},                 {1, true, kPerfCtl, C.PerfCtlWritten},
        {0, false, kMiscEnable, C.MiscEnable | kEistEnable}, {0, true, kMiscEnable, C.MiscEnable},
    };
    EXPECT_EQ(MsrAccesses(), Expected);
  }
}

// With the enable bit already set, MISC_ENABLE is read once and there is nothing to restore at the
// end.
TEST_F(CpuBootRatioTest, MiscEnableIsNotWrittenWhenSpeedStepIsAlreadyEnabled) {
  Platform.Bus().SetProcessorCount(1);
  Platform.Bus().PokeMsr(0, kMiscEnable, kEistEnable | 1);
  InstallAll();
  Run();
  const std::vector<MsrAccess> Expected = {
      {0, false, kMiscEnable, kEistEnable | 1}, {0, false, kPerfCtl, 0}, {0, true, kPerfCtl, uint64_t{kRatio1} << 8}};
  EXPECT_EQ(MsrAccesses(), Expected);
}

TEST_F(CpuBootRatioTest, AZeroRatioOrAProcessorWithoutSpeedStepTouchesNoMsr) {
  InstallAll();
  Data.Block()[PLATFORM_DATA_BOOT_RATIO1_OFFSET] = 0;
  Run();
  EXPECT_EQ(Ec.ReadLog, (std::vector<uint8_t>{0x46, 0x46}));
  // The trace is not cleared before the second half, so its counts of 1 rely on this being 0.
  EXPECT_EQ(HardwareAccesses(), 0u) << "not even CPUID";

  Data.Block()[PLATFORM_DATA_BOOT_RATIO1_OFFSET] = kRatio1;
  // Every CPUID bit except the SpeedStep one is set, so a test of the wrong bit or register would
  // go on to the MSRs.
  Platform.Bus().SetCpuid(1, {~0u, ~0u, ~kEistSupported, ~0u});
  Run();
  EXPECT_EQ(Platform.Log().Ops("hw", "cpuid").size(), 1u);
  EXPECT_EQ(HardwareAccesses(), 1u);
  EXPECT_TRUE(Mp.StartupCalls().empty());
}

// With a single processor there is nothing for StartupAllAPs to start, hence EFI_NOT_STARTED. In
// both cases the other processors keep 0x1F00, and the last MSR access must still be the restoring
// write.
TEST_F(CpuBootRatioTest, AFailedStartupAllApsKeepsTheBootProcessorRatioAndRestoresMiscEnable) {
  const std::vector<std::tuple<const char *, unsigned, std::optional<EFI_STATUS>, EFI_STATUS>> Cases = {
      {"one processor", 1, std::nullopt, EFI_NOT_STARTED},
      {"injected failure", 4, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
  };
  InstallAll();
  for (const auto &[Name, Count, Failure, Status] : Cases) {
    SCOPED_TRACE(Name);
    Platform.Bus().SetProcessorCount(Count);
    for (unsigned Cpu = 0; Cpu < Count; ++Cpu) Platform.Bus().PokeMsr(Cpu, kPerfCtl, 0x1F00);
    // The enable bit starts clear so that the hook has to set it and later put it back.
    Platform.Bus().PokeMsr(0, kMiscEnable, 0);
    Mp.StartupAllApsFailure = Failure;
    Run();
    EXPECT_EQ(Mp.StartupCalls().back().Status, Status);
    EXPECT_EQ(Ratio(0), kRatio1);
    for (unsigned Cpu = 1; Cpu < Count; ++Cpu) EXPECT_EQ(Platform.Bus().PeekMsr(Cpu, kPerfCtl), 0x1F00u);
    EXPECT_EQ(Platform.Bus().PeekMsr(0, kMiscEnable), 0u);
    EXPECT_EQ(MsrAccesses().back(), (MsrAccess{0, true, kMiscEnable, 0}));
  }
}

TEST_F(CpuBootRatioTest, WithoutAnyOfTheThreeInterfacesNothingIsReadOrWritten) {
  // The protocol left out, and the lookups made, in order.
  const std::vector<std::tuple<const EFI_GUID *, std::vector<std::string>>> Cases = {
      {&gEcAccessProtocolGuid, {"gEcAccessProtocolGuid"}},
      {&gEfiMpServiceProtocolGuid, {"gEcAccessProtocolGuid", "gEfiMpServiceProtocolGuid"}},
      {&gPlatformDataProtocolGuid, {"gEcAccessProtocolGuid", "gEfiMpServiceProtocolGuid", "gPlatformDataProtocolGuid"}},
  };
  const std::vector<std::pair<const EFI_GUID *, VOID *>> All = {
      {&gEcAccessProtocolGuid, Ec.Interface()}, {&gEfiMpServiceProtocolGuid, Mp.Interface()},
      {&gPlatformDataProtocolGuid, Data.Interface()}};
  // Each left out altogether, or installed without an interface.
  for (const auto &[Missing, Located] : Cases) {
    // A NULL interface must stop the lookups at the same protocol as a missing one.
    for (const bool AsNull : {false, true}) {
      SCOPED_TRACE(GuidName(*Missing) + (AsNull ? " with a NULL interface" : " absent"));
      Platform.Log().Clear();
      std::vector<std::tuple<EFI_HANDLE, const EFI_GUID *, VOID *>> Installed;
      for (const auto &[Guid, Interface] : All) {
        // Comparing addresses is enough, since both lists point at the same GUID objects.
        if (Guid == Missing && !AsNull) continue;
        VOID *Given = Guid == Missing ? nullptr : Interface;
        Installed.emplace_back(Platform.InstallProtocol(*Guid, Given), Guid, Given);
      }
      Run();
      std::vector<std::string> Looked;
      for (const TraceEvent &E : Platform.Log().Ops("protocol", "locate")) Looked.push_back(E.Data["guid"]);
      EXPECT_EQ(Looked, Located);
      EXPECT_TRUE(Ec.ReadLog.empty());
      EXPECT_EQ(HardwareAccesses(), 0u);
      // Removes this round's protocols; otherwise the next round would still find the one it
      // leaves out.
      for (const auto &[Handle, Guid, Interface] : Installed) Platform.Handles().Uninstall(Handle, *Guid, Interface);
    }
  }
}

TEST_F(CpuBootRatioTest, APlatformDataProtocolWithoutABlockCountsAsAbsent) {
  Data.Interface()->Data = nullptr;
  InstallAll();
  Run();
  EXPECT_TRUE(Ec.ReadLog.empty());
  EXPECT_EQ(HardwareAccesses(), 0u);
}

TEST_F(CpuBootRatioTest, TheDispatcherRunsItAtHook10037Phase1Only) {
  InstallAll();
  ASSERT_EQ(Platform.StartDriver(), EFI_SUCCESS);
  // Phase 2 comes first, so an empty read log shows that the phase is checked and not just the
  // hook number.
  Platform.CallHook(0x10037, 2);
  EXPECT_TRUE(Ec.ReadLog.empty());
  Platform.CallHook(0x10037, 1);
  EXPECT_EQ(Ec.ReadLog, (std::vector<uint8_t>{0x46, 0x46}));
  for (unsigned Cpu = 0; Cpu < 4; ++Cpu) EXPECT_EQ(Ratio(Cpu), kRatio1);
}

}  // namespace
}  // namespace sim::testing
