#include "stand_in_siblings.h"

#include "harness.h"

namespace hook_harness {
namespace {

// ---- EC ------------------------------------------------------------------------------------
constinit UINT8 mEcRegisters[256] = {};
constinit UINT8 mEcReadLog[kEcReadLogCapacity] = {};
constinit UINTN mEcReadCount = 0;
constinit EFI_HANDLE mEcHandle = nullptr;

// The UINT8 index cannot leave the 256-entry register file. After 20 reads the log holds the first
// 16 registers while the count says 20.
UINT8 EFIAPI StandInReadRegister(EC_ACCESS_PROTOCOL *, UINT8 Register) {
  if (mEcReadCount < kEcReadLogCapacity) mEcReadLog[mEcReadCount] = Register;
  ++mEcReadCount;
  return mEcRegisters[Register];
}
constinit EC_ACCESS_PROTOCOL mEcAccess = {StandInReadRegister};

// ---- Platform data -------------------------------------------------------------------------
constexpr UINTN kPlatformDataSize = 0x1000;
constinit UINT8 mPlatformData[kPlatformDataSize] = {};
// The interface points at the array itself, so bytes set after installation are visible through it
// at once.
constinit PLATFORM_DATA_PROTOCOL mPlatformDataProtocol = {mPlatformData};
constinit EFI_HANDLE mPlatformDataHandle = nullptr;

// ---- Boot-option service -------------------------------------------------------------------
constinit BootOptionCall mFirstCall = {};
constinit UINTN mBootOptionCalls = 0;
constinit EFI_HANDLE mBootOptionHandle = nullptr;

// Copies the path node by node, never more than the capacity.
UINTN CopyDevicePath(const UINT8 *Path, UINT8 *Out) {
  UINTN Size = 0;
  // The loop runs only while a whole 4-byte node header still fits. A 12-byte node followed by the
  // end node moves Size from 0 to 12 to 16, and 16 is returned.
  while (Size + 4 <= kBootOptionPathCapacity) {
    const UINT8 *Node = Path + Size;
    const UINT16 Length = ReadUnaligned16(Node + 2);
    const bool End = Node[0] == 0x7F && Node[1] == 0xFF;
    const UINTN Take = End ? 4 : Length;
    // A length under 4 could not step past its own header, and 0 would loop forever. Out may
    // already hold earlier nodes when 0 is returned, so the size decides whether the path is
    // usable.
    if (Take < 4 || Size + Take > kBootOptionPathCapacity) return 0;
    for (UINTN I = 0; I < Take; ++I) Out[Size + I] = Node[I];
    Size += Take;
    if (End) return Size;
  }
  return 0;
}

EFI_STATUS EFIAPI StandInWord2(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Reserved, VOID *OptionalData,
                               UINT32 OptionalDataSize, UINT32 Reserved2) {
  // The old count is tested, so only the first call is recorded; later ones are counted and still
  // succeed.
  if (mBootOptionCalls++ != 0) return EFI_SUCCESS;
  mFirstCall.DevicePathSize = DevicePath == nullptr ? 0 : CopyDevicePath(reinterpret_cast<const UINT8 *>(DevicePath), mFirstCall.DevicePath);
  mFirstCall.Reserved = Reserved;
  // Only the pointer is kept, so the data behind it is readable only as long as the caller's
  // buffer lives.
  mFirstCall.OptionalData = OptionalData;
  mFirstCall.OptionalDataSize = OptionalDataSize;
  mFirstCall.Reserved2 = Reserved2;
  return EFI_SUCCESS;
}
constinit BOOT_OPTION_SERVICE_PROTOCOL mBootOptionService = {nullptr, nullptr, StandInWord2};

// A null handle makes the firmware create a new one for the interface.
EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface) {
  *Handle = nullptr;
  return gBS->InstallProtocolInterface(Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
}

VOID Uninstall(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface) {
  // The null check allows uninstalling twice, or without an earlier install.
  if (*Handle != nullptr) gBS->UninstallProtocolInterface(*Handle, &Guid, Interface);
  *Handle = nullptr;
}

}  // namespace

EFI_STATUS InstallEcAccessStandIn() { return Install(&mEcHandle, gEcAccessProtocolGuid, &mEcAccess); }
VOID UninstallEcAccessStandIn() { Uninstall(&mEcHandle, gEcAccessProtocolGuid, &mEcAccess); }
VOID ResetEcAccessStandIn() {
  for (UINT8 &R : mEcRegisters) R = 0;
  // The logged bytes stay in place, so only EcRead indexes below EcReadCount() belong to the
  // current run.
  mEcReadCount = 0;
}
VOID SetEcRegister(UINT8 Register, UINT8 Value) { mEcRegisters[Register] = Value; }
UINTN EcReadCount() { return mEcReadCount; }
UINT8 EcRead(UINTN Index) { return Index < kEcReadLogCapacity ? mEcReadLog[Index] : 0; }

EFI_STATUS InstallPlatformDataStandIn() { return Install(&mPlatformDataHandle, gPlatformDataProtocolGuid, &mPlatformDataProtocol); }
VOID UninstallPlatformDataStandIn() { Uninstall(&mPlatformDataHandle, gPlatformDataProtocolGuid, &mPlatformDataProtocol); }
// Offsets from 0x1000 up are ignored without a report.
VOID SetPlatformDataByte(UINTN Offset, UINT8 Value) {
  if (Offset < kPlatformDataSize) mPlatformData[Offset] = Value;
}

EFI_STATUS InstallBootOptionServiceStandIn() { return Install(&mBootOptionHandle, gBootOptionServiceProtocolGuid, &mBootOptionService); }
VOID UninstallBootOptionServiceStandIn() { Uninstall(&mBootOptionHandle, gBootOptionServiceProtocolGuid, &mBootOptionService); }
UINTN BootOptionCallCount() { return mBootOptionCalls; }
const BootOptionCall &FirstBootOptionCall() { return mFirstCall; }

}  // namespace hook_harness
