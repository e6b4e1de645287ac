// The shipped boot ratio and Wake-on-LAN scenarios, as hooksim tells them.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/hooksim_run.h"

namespace {

// Runs a shipped scenario by its file name alone and returns what hooksim printed. The exit status
// goes out through Status, which is written unconditionally and so must point to an int.
std::string Hooksim(const std::string &Scenario, int *Status) {
  const sim::testing::HooksimResult R = sim::testing::RunHooksim(sim::testing::ShippedScenario(Scenario));
  *Status = R.Status;
  return R.Out;
}

TEST(HooksimCpuWolTest, ShippedScenariosTellTheirStory) {
  const struct {
    const char *File;
    std::vector<const char *> Lines;
  } Cases[] = {
      {"cpu_ratio_alternate.json",
       {"0x38 = 0x92 (does not qualify); 0x39 = 0x81 (does not qualify)", "chosen: BootRatio2 = 0x28 (40)",
        "CPU 3 runs SetPerfCtlRatioOnAp", "msr_write 0x199 IA32_PERF_CTL = 0x2800 on CPU 2",
        "IA32_PERF_CTL: CPU 0 0x1F00 -> 0x2800, CPU 1 0x1F00 -> 0x2800, CPU 2 0x1F00 -> 0x2800, CPU 3 0x100001E00 -> 0x100002800",
        "IA32_MISC_ENABLE bit 16 set on the boot processor for the change (0x850089), then cleared again (0x840089)"}},
      {"cpu_ratio_no_speedstep.json",
       {"0x46 = 0x00 (bit 4 clear: BootRatio1)", "chosen: BootRatio1 = 0x18 (24)",
        "CPUID leaf 1: ECX 0x80202001, bit 7 clear: no Enhanced SpeedStep, no MSR touched"}},
      {"wol_cold_boot.json",
       {"Wake-on-LAN state 1 from register 0x26 behind ports 0x15EC/0x15EE: 0x04, bit 2 set",
        "LWO absent (EFI_NOT_FOUND): the default record is created (EFI_SUCCESS, flash write 2)",
        "SetVariable(\"LWO\" gPlatformVariableGuid, attributes 7, 138 bytes: device path "
        "\"BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803)\" (122 bytes), no optional data)",
        "word 2(\"BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803)\", 0, optional data NULL, size 0, 0)",
        "Wake-on-LAN: nothing read or written on this call; the call at 0.000000 s did the work of this boot"}},
      {"wol_s4_resume.json",
       {"Wake-on-LAN state 1 from MorvatWolInfo as the previous boot stored it (the port is not read: an S4 resume)",
        "MorvatWolInfo holds state 1 already: not written again", "LWO as stored (138 bytes", ") is used unchanged"}},
      {"wol_other_party_lwo.json",
       {"word 2(\"PciRoot(0x0)/Pci(0x1F,0x6)\", 0, optional data DE AD BE EF 01, size 5, 0)",
        "optional data 5 bytes: DE AD BE EF 01"}},
      {"wol_malformed_lwo.json",
       {"not usable: DevicePathSize 64 does not fit the 24 bytes",
        "deleted (EFI_SUCCESS, flash write 2) and replaced by the default record (EFI_SUCCESS, flash write 3)",
        "~ LWO (gPlatformVariableGuid)  NV+BS -> NV+BS+RT  24 bytes: not usable: DevicePathSize 64 does not fit the 24 bytes -> "
        "138 bytes: device path"}},
  };
  for (const auto &C : Cases) {
    int Status = 0;
    const std::string Out = Hooksim(C.File, &Status);
    EXPECT_EQ(Status, 0) << C.File << "\n" << Out;
    EXPECT_NE(Out.find("0 pool buffers left allocated"), std::string::npos) << C.File;
    for (const char *Line : C.Lines) EXPECT_NE(Out.find(Line), std::string::npos) << C.File << ": " << Line << "\n" << Out;
  }
}

}  // namespace
