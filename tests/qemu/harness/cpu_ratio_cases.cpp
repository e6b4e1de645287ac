#include "cases.h"
#include "checks.h"
#include "console.h"
#include "hook_call.h"
#include "harness.h"
#include "stand_in_siblings.h"
#include "uefi/mp_services.h"

namespace hook_harness {
namespace {
constexpr const CHAR16 *kWhere = u"boot ratio";

struct RatioCase {
  const CHAR16 *Name;
  UINT8 Registers[5];  // 0x46, 0x34, 0xC9, 0x38, 0x39
  UINT8 Reads[6];      // the registers the decision must read, in order
  UINTN ReadCount;
};

// The usual path, which reads every register and 0x46 twice, and the shortest one.
constexpr RatioCase kCases[] = {
    {u"boot ratio, 0x38 qualifies", {0x10, 0x00, 89, 0x82, 0x00}, {0x46, 0x34, 0xC9, 0x38, 0x39, 0x46}, 6},
    {u"boot ratio, 0x46 bit 4 clear", {0x00, 0x80, 0, 0, 0}, {0x46, 0x46}, 2},
};
constexpr UINT8 kRegisters[5] = {0x46, 0x34, 0xC9, 0x38, 0x39};

bool ProcessorHasEist() {
  UINT32 Eax = 1, Ebx = 0, Ecx = 0, Edx = 0;
  __asm__ volatile("cpuid" : "+a"(Eax), "=b"(Ebx), "+c"(Ecx), "=d"(Edx));
  return (Ecx & (1u << 7)) != 0;
}

VOID RunCase(const PLATFORM_HOOK_PROTOCOL &Hook, const RatioCase &Case) {
  ResetEcAccessStandIn();
  for (UINTN I = 0; I < 5; ++I) SetEcRegister(kRegisters[I], Case.Registers[I]);
  const HookCallOutcome Outcome = CallHookAt(Hook, 0x10037, 1, TPL_APPLICATION);
  CheckEqual(Case.Name, u"result", 1, Outcome.Result);
  CheckEqualDecimal(Case.Name, u"EC registers read", Case.ReadCount, EcReadCount());
  for (UINTN I = 0; I < Case.ReadCount && I < EcReadCount(); ++I) {
    TextLine What;
    What.Append(u"EC register read ").AppendDec(I + 1);
    CheckEqual(Case.Name, What.Text(), Case.Reads[I], EcRead(I));
  }
}
}  // namespace

VOID RunCpuRatioCases(const PLATFORM_HOOK_PROTOCOL &Hook) {
  // On the virtual machine's processor the ratio is chosen but no MSR is touched: an MSR the
  // emulation lacks would fault, so the boot going on through these calls is itself a check.
  TextLine Line;
  Line.Append(u"boot ratio: the processor ").Append(ProcessorHasEist() ? u"has" : u"lacks").Append(u" Enhanced SpeedStep");
  PrintLine(Line.Text());
  // The machine runs with application processors, so that StartupAllAPs has work to do.
  VOID *Mp = nullptr;
  if (CheckSuccess(kWhere, u"LocateProtocol of the MP services", gBS->LocateProtocol(&gEfiMpServiceProtocolGuid, nullptr, &Mp))) {
    UINTN Processors = 0, Enabled = 0;
    auto *Services = static_cast<EFI_MP_SERVICES_PROTOCOL *>(Mp);
    CheckSuccess(kWhere, u"GetNumberOfProcessors", Services->GetNumberOfProcessors(Services, &Processors, &Enabled));
    CheckReported(kWhere, u"enabled processors", Enabled >= 2, u"2 or more", u"fewer");
  }
  if (!CheckSuccess(kWhere, u"installing the EC access stand-in", InstallEcAccessStandIn())) return;
  if (!CheckSuccess(kWhere, u"installing the platform data stand-in", InstallPlatformDataStandIn())) {
    UninstallEcAccessStandIn();
    return;
  }
  SetPlatformDataByte(PLATFORM_DATA_BOOT_RATIO0_OFFSET, 0x20);
  SetPlatformDataByte(PLATFORM_DATA_BOOT_RATIO1_OFFSET, 0x18);
  SetPlatformDataByte(PLATFORM_DATA_BOOT_RATIO2_OFFSET, 0x28);
  for (const RatioCase &Case : kCases) RunCase(Hook, Case);

  // Without the platform data protocol nothing is read.
  UninstallPlatformDataStandIn();
  ResetEcAccessStandIn();
  const HookCallOutcome Outcome = CallHookAt(Hook, 0x10037, 1, TPL_APPLICATION);
  CheckEqual(u"boot ratio, no platform data", u"result", 1, Outcome.Result);
  CheckEqualDecimal(u"boot ratio, no platform data", u"EC registers read", 0, EcReadCount());
  UninstallEcAccessStandIn();
}

}  // namespace hook_harness
