// The emulated processor on small pieces of x64 code: what the code does outside guest memory
// reaches the hardware bus (per processor for MSRs) or the simulator's functions with the
// Microsoft-ABI arguments, calls nest, the simulator's exceptions come out unchanged, and
// faults are faults.
#include "sim/emulation/cpu_emulator.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/devices/hardware_bus.h"
#include "sim/emulation/guarded_bytes.h"
#include "sim/emulation/guest_memory.h"
#include "uefi/base.h"

namespace sim {
namespace {

using namespace guest;

// llvm-mc, Intel syntax; each function's offset in kCode.
constexpr uint64_t kHardware = 0x00;   // IN al,0x80 / OUT 0x81,al / MMIO read [rcx], write [rcx+4]
constexpr uint64_t kCpuid = 0x12;      // returns EBX of CPUID leaf ECX
constexpr uint64_t kMsr = 0x1B;        // returns MSR ECX and writes it back plus one
constexpr uint64_t kPauseLoop = 0x37;  // pause; jmp back
constexpr uint64_t kCallSix = 0x3B;    // calls RCX(1, 2, 3, 4, 5, 6), returns its result + 100
constexpr uint64_t kUd2 = 0x75;
constexpr uint64_t kStore = 0x77;    // mov qword [rcx], 1
constexpr uint64_t kRecurse = 0x7F;  // push rax; call itself
constexpr uint64_t kAdd = 0x85;      // returns RCX + RDX
constexpr uint8_t kCode[] = {
    0x49, 0x89, 0xc8, 0x66, 0xba, 0x80, 0x00, 0xec, 0xe6, 0x81, 0x41, 0x8b, 0x00, 0x41, 0x89, 0x40, 0x04, 0xc3,  // kHardware
    0x53, 0x89, 0xc8, 0x0f, 0xa2, 0x89, 0xd8, 0x5b, 0xc3,                                                        // kCpuid
    0x0f, 0x32, 0x48, 0xc1, 0xe2, 0x20, 0x48, 0x09, 0xd0, 0x49, 0x89, 0xc0, 0x48, 0xff, 0xc0, 0x48, 0x89, 0xc2,  // kMsr
    0x48, 0xc1, 0xea, 0x20, 0x0f, 0x30, 0x4c, 0x89, 0xc0, 0xc3,                                                  //
    0xf3, 0x90, 0xeb, 0xfc,                                                                                      // kPauseLoop
    0x48, 0x83, 0xec, 0x38, 0x48, 0x89, 0xc8, 0xb9, 0x01, 0x00, 0x00, 0x00, 0xba, 0x02, 0x00, 0x00, 0x00, 0x41,  // kCallSix
    0xb8, 0x03, 0x00, 0x00, 0x00, 0x41, 0xb9, 0x04, 0x00, 0x00, 0x00, 0x48, 0xc7, 0x44, 0x24, 0x20, 0x05, 0x00,  //
    0x00, 0x00, 0x48, 0xc7, 0x44, 0x24, 0x28, 0x06, 0x00, 0x00, 0x00, 0xff, 0xd0, 0x48, 0x83, 0xc0, 0x64, 0x48,  //
    0x83, 0xc4, 0x38, 0xc3,                                                                                      //
    0x0f, 0x0b,                                                                                                  // kUd2
    0x48, 0xc7, 0x01, 0x01, 0x00, 0x00, 0x00, 0xc3,                                                              // kStore
    0x50, 0xe8, 0xfa, 0xff, 0xff, 0xff,                                                                          // kRecurse
    0x48, 0x8d, 0x04, 0x11, 0xc3,                                                                                // kAdd
};
static_assert(sizeof(kCode) == 0x8A);

CpuEmulator *gCpu;
std::vector<uint64_t> gArgs;

uint64_t EFIAPI TakesSix(uint64_t A, uint64_t B, uint64_t C, uint64_t D, uint64_t E, uint64_t F) {
  gArgs = {A, B, C, D, E, F};
  return A + B + C + D + E + F;
}
// Calls back into the image, as a service that runs a notification does.
uint64_t EFIAPI CallsBack(uint64_t A, uint64_t B, uint64_t, uint64_t, uint64_t, uint64_t F) {
  const uint64_t Args[] = {A * 1000, B * 100};
  return gCpu->Call(kImageBase + kAdd, Args) + F;
}
uint64_t EFIAPI Throws(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) { throw std::runtime_error("boot over"); }
// The image calls a function that calls the image, which calls a function that throws.
uint64_t EFIAPI CallsThrower(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  const uint64_t Args[] = {reinterpret_cast<uint64_t>(&Throws)};
  return gCpu->Call(kImageBase + kCallSix, Args);
}

// Calls the image, which calls a function that throws, and gets over it.
uint64_t EFIAPI CatchesNested(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  const uint64_t Args[] = {reinterpret_cast<uint64_t>(&Throws)};
  try {
    gCpu->Call(kImageBase + kCallSix, Args);
  } catch (const std::runtime_error &) {
  }
  return 5;
}

class CpuEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnterGuestMemory();
    std::memcpy(GuestBytes(kImageBase, sizeof(kCode)), kCode, sizeof(kCode));
    Cpu = std::make_unique<CpuEmulator>();
    gCpu = Cpu.get();
    Cpu->Map(kImageBase, kPage, false, true);
    Cpu->CatchInstructionsIn(kImageBase, sizeof(kCode));
    Cpu->Map(kStackBottom, kStackSize, true, false);
    Cpu->Map(kHeapBase, 16 * kPage, true, false);
    Cpu->MapHardwareWindow(0xF0000000, 0x10000000);
    Cpu->IsHostFunction = [](uint64_t A) {
      for (auto *F : {&TakesSix, &CallsBack, &Throws, &CallsThrower, &CatchesNested}) {
        if (A == reinterpret_cast<uint64_t>(F)) return true;
      }
      return false;
    };
    SetCurrentBus(&Bus);
  }
  void TearDown() override {
    SetCurrentBus(nullptr);
    Cpu.reset();
    LeaveGuestMemory();
  }
  uint64_t Call(uint64_t Offset, std::vector<uint64_t> Args = {}) { return Cpu->Call(kImageBase + Offset, Args); }
  int FaultSignal(uint64_t Offset, std::vector<uint64_t> Args, std::string &What) {
    try {
      Call(Offset, Args);
    } catch (const GuestFault &F) {
      What = F.what();
      return F.Signal;
    }
    return 0;
  }

  HardwareBus Bus;
  std::unique_ptr<CpuEmulator> Cpu;
};

TEST_F(CpuEmulatorTest, PortsMmioAndCpuidReachTheBus) {
  std::vector<HwAccess> Seen;
  Bus.AddObserver([&](const HwAccess &A) { Seen.push_back(A); });
  uint64_t Mmio[2] = {0x11223344, 0};
  Bus.Claim(Space::Io, 0x80, 1, {"port", [](uint64_t, unsigned) { return 0x5A; }, nullptr});
  Bus.Claim(Space::Mmio, 0xF0001000, 8,
            {"window", [&](uint64_t Off, unsigned) { return Mmio[Off / 4]; },
             [&](uint64_t Off, unsigned, uint64_t V) { Mmio[Off / 4] = V; }});
  Bus.SetCpuid(7, {0, 0xB0B, 0, 0});

  Call(kHardware, {0xF0001000});
  ASSERT_EQ(Seen.size(), 4u);
  EXPECT_EQ(Seen[0].Op, "io_read");
  EXPECT_EQ(Seen[0].Address, 0x80u);
  EXPECT_EQ(Seen[0].Width, 1u);
  EXPECT_EQ(Seen[1].Op, "io_write");
  EXPECT_EQ(Seen[1].Address, 0x81u);
  EXPECT_EQ(Seen[1].Value, 0x5Au);
  EXPECT_EQ(Seen[2].Op, "mmio_read");
  EXPECT_EQ(Seen[2].Address, 0xF0001000u);
  EXPECT_EQ(Seen[2].Width, 4u);
  EXPECT_EQ(Seen[3].Op, "mmio_write");
  EXPECT_EQ(Seen[3].Address, 0xF0001004u);
  EXPECT_EQ(Mmio[1], 0x11223344u);
  EXPECT_EQ(Call(kCpuid, {7}) & 0xFFFFFFFF, 0xB0Bu);
}

TEST_F(CpuEmulatorTest, MsrsAreThoseOfTheProcessorTheBusSaysRuns) {
  Bus.SetProcessorCount(2);
  Bus.PokeMsr(0, 0x199, 0x1F00);
  Bus.PokeMsr(1, 0x199, 0x100001E00);
  Bus.SetCurrentProcessor(1);
  EXPECT_EQ(Call(kMsr, {0x199}), 0x100001E00u);    // RDMSR, caught where it stands
  EXPECT_EQ(Bus.PeekMsr(1, 0x199), 0x100001E01u);  // WRMSR with EDX:EAX
  EXPECT_EQ(Bus.PeekMsr(0, 0x199), 0x1F00u);
}

TEST_F(CpuEmulatorTest, PauseCountsAsCpuPauseDoes) {
  Bus.PauseLimit = 50;
  EXPECT_THROW(Call(kPauseLoop), EndlessLoop);
}

TEST_F(CpuEmulatorTest, CallsOutTakeMicrosoftAbiArgumentsAndReturnRax) {
  EXPECT_EQ(Call(kCallSix, {reinterpret_cast<uint64_t>(&TakesSix)}), 21u + 100u);
  EXPECT_EQ(gArgs, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Cpu->CallsOut(), 1u);
}

TEST_F(CpuEmulatorTest, CallsNestAndTheOuterCallGoesOn) {
  // kCallSix -> CallsBack(1, ..., 6) -> kAdd(1000, 200) = 1200, + 6, then + 100 in kCallSix.
  EXPECT_EQ(Call(kCallSix, {reinterpret_cast<uint64_t>(&CallsBack)}), 1306u);
  EXPECT_EQ(Cpu->CallsIn(), 2u);
}

TEST_F(CpuEmulatorTest, AnExceptionComesOutThroughNestedCallsAndTheProcessorGoesOn) {
  EXPECT_THROW(
      {
        try {
          Call(kCallSix, {reinterpret_cast<uint64_t>(&CallsThrower)});
        } catch (const std::runtime_error &E) {
          EXPECT_STREQ(E.what(), "boot over");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(Cpu->CallOutReturnAddress(), 0u);
  EXPECT_EQ(Call(kAdd, {40, 2}), 42u);
}

TEST_F(CpuEmulatorTest, ReturnProbesSeeEachResult) {
  std::vector<uint64_t> Results;
  Cpu->ProbeReturns(kImageBase + kAdd, [&](uint64_t Rax) { Results.push_back(Rax); });
  EXPECT_EQ(Call(kAdd, {1, 2}), 3u);
  EXPECT_EQ(Call(kCallSix, {reinterpret_cast<uint64_t>(&CallsBack)}), 1306u);
  EXPECT_EQ(Results, (std::vector<uint64_t>{3, 1200}));
}

TEST_F(CpuEmulatorTest, AProbedCallThatEndsInAnExceptionLeavesTheCallersProbeAlone) {
  std::vector<uint64_t> Results;
  Cpu->ProbeReturns(kImageBase + kCallSix, [&](uint64_t Rax) { Results.push_back(Rax); });
  EXPECT_EQ(Call(kCallSix, {reinterpret_cast<uint64_t>(&CatchesNested)}), 105u);
  EXPECT_EQ(Results, (std::vector<uint64_t>{105}));
}

TEST_F(CpuEmulatorTest, FaultsAreWhatTheProcessWouldDieOf) {
  std::string What;
  EXPECT_EQ(FaultSignal(kUd2, {}, What), SIGILL);
  EXPECT_EQ(FaultSignal(kStore, {kHeapBase + 16 * kPage}, What), SIGSEGV);
  char Expected[64];
  std::snprintf(Expected, sizeof(Expected), "write to unmapped memory at 0x%llX",
                static_cast<unsigned long long>(kHeapBase + 16 * kPage));
  EXPECT_NE(What.find(Expected), std::string::npos) << What;
  EXPECT_EQ(FaultSignal(kStore, {kImageBase}, What), SIGSEGV);  // its own code is read-only
  EXPECT_NE(What.find("write to read-only memory"), std::string::npos) << What;
  EXPECT_EQ(FaultSignal(kRecurse, {}, What), SIGSEGV);
  EXPECT_NE(What.find("the stack overflowed"), std::string::npos) << What;
  // A host address that is not one of the simulator's functions is no call out.
  EXPECT_EQ(FaultSignal(kCallSix, {reinterpret_cast<uint64_t>(&TakesSix) + 1}, What), SIGSEGV);
  EXPECT_NE(What.find("jump to unmapped memory"), std::string::npos) << What;
  EXPECT_EQ(Call(kAdd, {1, 1}), 2u);
}

TEST_F(CpuEmulatorTest, PoolBuffersAreFencedAndGoneOnceFreed) {
  auto *Buffer = static_cast<uint8_t *>(DriverPoolAllocate(24));
  ASSERT_TRUE(IsGuestAddress(Buffer));
  EXPECT_EQ(reinterpret_cast<uint64_t>(Buffer) % 8, 0u);
  Call(kStore, {reinterpret_cast<uint64_t>(Buffer) + 16});  // the last word: fine
  EXPECT_EQ(Buffer[16], 1);
  std::string What;
  EXPECT_EQ(FaultSignal(kStore, {reinterpret_cast<uint64_t>(Buffer) + 24}, What), SIGSEGV);  // one past the end
  EXPECT_NE(What.find("outside a live pool buffer"), std::string::npos) << What;
  DriverPoolFree(Buffer);
  EXPECT_EQ(FaultSignal(kStore, {reinterpret_cast<uint64_t>(Buffer)}, What), SIGSEGV);  // after FreePool
  EXPECT_NE(What.find("outside a live pool buffer"), std::string::npos) << What;
}

// The HOB list, capsules and tables the platform hands over sit as pool buffers do: a word past
// one's end is unmapped, and so is the object once it is gone.
TEST_F(CpuEmulatorTest, ObjectsThePlatformHandsOverAreFencedToo) {
  auto List = std::make_unique<GuardedBytes>(40);
  const uint64_t At = reinterpret_cast<uint64_t>(List->data());
  ASSERT_TRUE(IsGuestAddress(List->data()));
  EXPECT_EQ(At % 8, 0u);
  Call(kStore, {At + 32});
  EXPECT_EQ((*List)[32], 1);
  std::string What;
  EXPECT_EQ(FaultSignal(kStore, {At + 40}, What), SIGSEGV);
  EXPECT_NE(What.find("outside the HOB list, capsules and tables the platform handed over"), std::string::npos) << What;
  List.reset();
  EXPECT_EQ(FaultSignal(kStore, {At}, What), SIGSEGV);
}

}  // namespace
}  // namespace sim
