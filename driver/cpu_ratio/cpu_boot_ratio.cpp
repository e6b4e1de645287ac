#include "cpu_ratio/cpu_boot_ratio.h"

#include "ec_access.h"
#include "hw_access.h"
#include "lib/firmware_helpers.h"
#include "platform_data.h"
#include "uefi/mp_services.h"

namespace {

// Embedded-controller registers and the bits the decision uses.
constexpr UINT8 kEcRatioSelect = 0x46;     // bit 4 clear: ratio 1, never the alternate one
constexpr UINT8 kEcForceAlternate = 0x34;  // bit 7 set: the alternate ratio
constexpr UINT8 kEcLevel = 0xC9;           // 90 or more: no alternate ratio
constexpr UINT8 kEcSourceA = 0x38;         // either of these two qualifying: no alternate ratio
constexpr UINT8 kEcSourceB = 0x39;
constexpr UINT8 kRatioSelectBit = 0x10;
constexpr UINT8 kForceAlternateBit = 0x80;
constexpr UINT8 kLevelThreshold = 90;
constexpr UINT8 kSourcePresentBit = 0x80;
constexpr UINT8 kSourceExcludedBit = 0x10;
constexpr UINT8 kSourceCountMask = 0x07;
constexpr UINT8 kSourceCountMinimum = 2;

constexpr UINT32 kCpuidVersionInfo = 1;
constexpr UINT32 kCpuidEcxEist = 1u << 7;  // Enhanced Intel SpeedStep Technology supported

constexpr UINT32 MSR_IA32_PERF_CTL = 0x199;
constexpr UINT32 MSR_IA32_MISC_ENABLE = 0x1A0;
constexpr UINT64 kMiscEnableEist = 1ull << 16;
constexpr UINT64 kPerfCtlRatioMask = 0x7F00;  // bits 8 to 14
constexpr unsigned kPerfCtlRatioShift = 8;

// Located at each run; mBootRatio is what the application processors write.
constinit EC_ACCESS_PROTOCOL *mEcAccess = nullptr;
constinit EFI_MP_SERVICES_PROTOCOL *mMpServices = nullptr;
constinit UINT8 *mPlatformDataBlock = nullptr;
constinit UINT16 mBootRatio = 0;

UINT8 ReadEc(UINT8 Register) { return mEcAccess->ReadRegister(mEcAccess, Register); }

// Bit 7 set, bit 4 clear and a count of at least 2 in bits 0-2.
bool SourceQualifies(UINT8 Value) {
  return (Value & kSourcePresentBit) != 0 && (Value & kSourceExcludedBit) == 0 &&
         (Value & kSourceCountMask) >= kSourceCountMinimum;
}

// Reads the registers in a fixed order and stops as soon as the answer is known.
BOOLEAN UseAlternateBootRatio() {
  if ((ReadEc(kEcRatioSelect) & kRatioSelectBit) == 0) return FALSE;
  if ((ReadEc(kEcForceAlternate) & kForceAlternateBit) != 0) return TRUE;
  if (ReadEc(kEcLevel) >= kLevelThreshold) return FALSE;
  // Both are read whatever the first one holds.
  const UINT8 SourceA = ReadEc(kEcSourceA);
  const UINT8 SourceB = ReadEc(kEcSourceB);
  return (SourceQualifies(SourceA) || SourceQualifies(SourceB)) ? FALSE : TRUE;
}

UINT64 WithBootRatio(UINT64 PerfCtl) {
  return (PerfCtl & ~kPerfCtlRatioMask) | (static_cast<UINT64>(mBootRatio) << kPerfCtlRatioShift);
}

VOID EFIAPI SetPerfCtlRatioOnAp(VOID *) { AsmWriteMsr64(MSR_IA32_PERF_CTL, WithBootRatio(AsmReadMsr64(MSR_IA32_PERF_CTL))); }

// IA32_MISC_ENABLE's SpeedStep enable is set around the change on the boot processor only and
// restored afterwards when it was clear.
VOID ApplyBootRatio() {
  UINT32 Ecx = 0;
  AsmCpuid(kCpuidVersionInfo, nullptr, nullptr, &Ecx, nullptr);
  if ((Ecx & kCpuidEcxEist) == 0) return;

  const UINT64 MiscEnable = AsmReadMsr64(MSR_IA32_MISC_ENABLE);
  const bool EistWasEnabled = (MiscEnable & kMiscEnableEist) != 0;
  if (!EistWasEnabled) AsmWriteMsr64(MSR_IA32_MISC_ENABLE, MiscEnable | kMiscEnableEist);

  AsmWriteMsr64(MSR_IA32_PERF_CTL, WithBootRatio(AsmReadMsr64(MSR_IA32_PERF_CTL)));
  // Blocks until every enabled application processor ran the procedure; a failure (no AP,
  // for instance) leaves the boot processor with its new ratio.
  mMpServices->StartupAllAPs(mMpServices, SetPerfCtlRatioOnAp, TRUE, nullptr, 0, nullptr, nullptr);

  if (!EistWasEnabled) AsmWriteMsr64(MSR_IA32_MISC_ENABLE, AsmReadMsr64(MSR_IA32_MISC_ENABLE) & ~kMiscEnableEist);
}

}  // namespace

EFI_STATUS EFIAPI CpuBootRatioHook(UINT32, UINT32, VOID *, UINT32) {
  // A protocol installed without an interface, without the member called, or a platform data
  // protocol without a block, counts as absent rather than being dereferenced.
  mEcAccess = LocateSibling(&gEcAccessProtocolGuid, &EC_ACCESS_PROTOCOL::ReadRegister);
  if (mEcAccess == nullptr) return EFI_SUCCESS;
  mMpServices = LocateSibling(&gEfiMpServiceProtocolGuid, &EFI_MP_SERVICES_PROTOCOL::StartupAllAPs);
  if (mMpServices == nullptr) return EFI_SUCCESS;
  const PLATFORM_DATA_PROTOCOL *PlatformData = LocateSibling(&gPlatformDataProtocolGuid, &PLATFORM_DATA_PROTOCOL::Data);
  if (PlatformData == nullptr) return EFI_SUCCESS;

  mBootRatio = 0;
  mPlatformDataBlock = PlatformData->Data;

  UINT8 Ratio = 0;
  if (UseAlternateBootRatio()) {
    Ratio = mPlatformDataBlock[PLATFORM_DATA_BOOT_RATIO2_OFFSET];
  } else if ((ReadEc(kEcRatioSelect) & kRatioSelectBit) != 0) {
    Ratio = mPlatformDataBlock[PLATFORM_DATA_BOOT_RATIO0_OFFSET];
  } else {
    Ratio = mPlatformDataBlock[PLATFORM_DATA_BOOT_RATIO1_OFFSET];
  }
  mBootRatio = Ratio;
  if (Ratio != 0) ApplyBootRatio();
  return EFI_SUCCESS;
}
