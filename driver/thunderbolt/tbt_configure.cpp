#include "thunderbolt/tbt_configure.h"

#include "core/platform_variables.h"
#include "hw_access.h"
#include "lib/firmware_helpers.h"
#include "platform_hw/ec_access.h"
#include "platform_hw/gpio.h"
#include "platform_hw/pci_express.h"
#include "platform_hw/root_port.h"
#include "thunderbolt/tbt_device_list.h"
#include "thunderbolt/tbt_info_hob.h"
#include "thunderbolt/tbt_mailbox.h"
#include "thunderbolt/tbt_presence.h"
#include "thunderbolt/tbt_progress.h"
#include "thunderbolt/tbt_variables.h"

namespace {

constexpr UINTN kVendorDeviceRegister = 0x00;
constexpr UINTN kSecondaryBusRegister = 0x19;
constexpr UINTN kSubordinateBusRegister = 0x1A;
constexpr UINT32 kRootPortAbsent = 0xFFFFFFFF;
constexpr UINT8 kFirstUndefinedLevel = 3;

// What one call keeps across both controllers.
struct TBT_CALL_STATE {
  const UINT8 *Hob;  // the HOB itself, for the re-locations
  UINT8 DesiredLevel;
  UINT8 ResultLevel;
  BOOLEAN Changed;
  // Set once the power-button event was disabled and the EC flag raised; from then on every
  // controller's step ends by restoring both (restoring is idempotent).
  BOOLEAN PowerButtonDisabled;
  UINT16 PresenceTimeoutMs;
};

// One controller's step.
struct TBT_CONTROLLER_STATE {
  UINTN Index;
  UINT8 RootPortKind;
  UINT8 RootPortNumber;
  GPIO_PAD ForcePowerPad;
  UINT8 ForcePowerLevel;
  UINTN RootDevice;  // the root port as last located
  UINTN RootFunction;
  BOOLEAN BusKnown;
  UINT8 Bus;
  BOOLEAN TemporaryBus;
  UINT32 InitialPadLevel;
};

UINTN RootPortRegister(const TBT_CONTROLLER_STATE &Ctrl, UINTN Register) {
  return PciExpressAddress(0, Ctrl.RootDevice, Ctrl.RootFunction, Register);
}

// The index handed on is RootPortNumber - 1; a number of 0 gives an index no kind accepts.
EFI_STATUS LocateRootPort(UINT8 Kind, UINT8 Number, UINTN *Device, UINTN *Function) {
  return GetRootPortLocation(Kind, static_cast<UINTN>(Number) - 1, Device, Function);
}

// Locates the root port again from the HOB itself; the result is not examined (a failure
// keeps the last location).
VOID RelocateRootPortFromHob(const TBT_CALL_STATE &Call, TBT_CONTROLLER_STATE *Ctrl) {
  const UINT8 *Info = Call.Hob + TbtControllerInfoOffset(Ctrl->Index);
  UINTN Device = 0;
  UINTN Function = 0;
  if (EFI_ERROR(LocateRootPort(Info[offsetof(TBT_CONTROLLER_INFO, RootPortKind)],
                               Info[offsetof(TBT_CONTROLLER_INFO, RootPortNumber)], &Device, &Function))) {
    return;
  }
  Ctrl->RootDevice = Device;
  Ctrl->RootFunction = Function;
}

// The root port's secondary bus, or the temporary bus written into it when that is 0.
VOID TakeSecondaryBus(TBT_CONTROLLER_STATE *Ctrl) {
  UINT8 Bus = MmioRead8(RootPortRegister(*Ctrl, kSecondaryBusRegister));
  if (Bus == 0) {
    MmioWrite8(RootPortRegister(*Ctrl, kSecondaryBusRegister), TBT_TEMPORARY_BUS);
    MmioWrite8(RootPortRegister(*Ctrl, kSubordinateBusRegister), TBT_TEMPORARY_BUS);
    Ctrl->TemporaryBus = TRUE;
    Bus = TBT_TEMPORARY_BUS;
  }
  Ctrl->Bus = Bus;
  Ctrl->BusKnown = TRUE;
}

// The pad's sampled input level when the pad is valid and host-owned, otherwise 0.
UINT32 ReadInitialPadLevel(GPIO_PAD Pad) {
  if (!GpioIsPadValid(Pad)) return 0;
  UINT32 Ownership = 1;
  if (EFI_ERROR(GpioGetPadOwnership(Pad, &Ownership)) || Ownership != 0) return 0;
  return (GpioReadPadDw0(Pad) & GPIO_DW0_RX_STATE) != 0 ? 1 : 0;
}

VOID DisablePowerButtonAndRaiseEcFlag(TBT_CALL_STATE *Call) {
  IoWrite16(ACPI_PM1_ENABLE_PORT, IoRead16(ACPI_PM1_ENABLE_PORT) & static_cast<UINT16>(~ACPI_PM1_POWER_BUTTON_ENABLE));
  EcWriteRegister1(static_cast<UINT8>(EcReadRegister1() | EC_TBT_LEVEL_CHANGE_FLAG));
  Call->PowerButtonDisabled = TRUE;
}

VOID EnablePowerButtonAndDropEcFlag() {
  IoWrite16(ACPI_PM1_ENABLE_PORT, IoRead16(ACPI_PM1_ENABLE_PORT) | ACPI_PM1_POWER_BUTTON_ENABLE);
  EcWriteRegister1(static_cast<UINT8>(EcReadRegister1() & static_cast<UINT8>(~EC_TBT_LEVEL_CHANGE_FLAG)));
}

// Sets the desired level, waits for the controller to leave the bus and come back, and reads
// the level again.
EFI_STATUS ChangeLevel(TBT_CALL_STATE *Call, TBT_CONTROLLER_STATE *Ctrl) {
  TbtShowProgress();
  DisablePowerButtonAndRaiseEcFlag(Call);
  if (!TbtMailboxSetSecurityLevel(Call->DesiredLevel, Ctrl->Bus)) return EFI_WRITE_PROTECTED;
  TbtMailboxSendCommand(TBT_COMMAND_AFTER_SET, 0, Ctrl->Bus);
  TbtWaitForCommandRegister(Ctrl->Bus, TRUE);  // running out is not an error
  if (!TbtWaitForCommandRegister(Ctrl->Bus, FALSE)) return EFI_DEVICE_ERROR;
  RelocateRootPortFromHob(*Call, Ctrl);
  TakeSecondaryBus(Ctrl);
  Call->ResultLevel = TbtMailboxGetSecurityLevel(Ctrl->Bus);
  if (Call->ResultLevel != Call->DesiredLevel) return EFI_DEVICE_ERROR;
  Call->Changed = TRUE;
  return EFI_SUCCESS;
}

// A controller's step up to its end: disconnects below its root port, powers it, reaches it,
// reads its level and changes it when it differs. Returns the controller's status; the end of
// the step (EndControllerStep) runs after it on every path.
EFI_STATUS RunControllerStep(TBT_CALL_STATE *Call, TBT_CONTROLLER_STATE *Ctrl) {
  UINTN Device = 0;
  UINTN Function = 0;
  if (!EFI_ERROR(LocateRootPort(Ctrl->RootPortKind, Ctrl->RootPortNumber, &Device, &Function))) {
    TbtDisconnectBelowRootPort(Device, Function);
  }
  Ctrl->InitialPadLevel = ReadInitialPadLevel(Ctrl->ForcePowerPad);
  GpioSetOutputLevel(Ctrl->ForcePowerPad, Ctrl->ForcePowerLevel);

  if (EFI_ERROR(LocateRootPort(Ctrl->RootPortKind, Ctrl->RootPortNumber, &Ctrl->RootDevice, &Ctrl->RootFunction))) {
    return EFI_DEVICE_ERROR;
  }
  if (MmioRead32(RootPortRegister(*Ctrl, kVendorDeviceRegister)) == kRootPortAbsent) return EFI_DEVICE_ERROR;
  TakeSecondaryBus(Ctrl);
  if (TbtWaitForDevicePresence(Ctrl->Bus, Call->PresenceTimeoutMs, Ctrl->ForcePowerLevel != 0) == EFI_TIMEOUT) {
    return EFI_TIMEOUT;
  }
  if (!TbtWaitForCommandRegister(Ctrl->Bus, FALSE)) return EFI_DEVICE_ERROR;
  if (!TbtMailboxSendCommand(TBT_COMMAND_PROBE, Ctrl->RootPortKind, Ctrl->Bus)) return EFI_DEVICE_ERROR;

  RelocateRootPortFromHob(*Call, Ctrl);
  Ctrl->Bus = MmioRead8(RootPortRegister(*Ctrl, kSecondaryBusRegister));
  UINT8 Current = TbtMailboxGetSecurityLevel(Ctrl->Bus);
  if (Current >= kFirstUndefinedLevel) Current = TBT_LEVEL_NONE;
  Call->ResultLevel = Current;
  if (Current == Call->DesiredLevel) return EFI_SUCCESS;
  return ChangeLevel(Call, Ctrl);
}

// Undoes the step's temporary changes, in this order: power button and EC flag, temporary bus
// numbers, force-power pad. The pad is driven back only when it was not already at the
// force-power level; the wait for the controller to follow it needs the controller's bus, so
// a step that failed before the bus was known drives the pad back without waiting.
VOID EndControllerStep(const TBT_CALL_STATE &Call, const TBT_CONTROLLER_STATE &Ctrl) {
  if (Call.PowerButtonDisabled) EnablePowerButtonAndDropEcFlag();
  if (Ctrl.TemporaryBus) {
    MmioWrite8(RootPortRegister(Ctrl, kSecondaryBusRegister), 0);
    MmioWrite8(RootPortRegister(Ctrl, kSubordinateBusRegister), 0);
  }
  if (Ctrl.InitialPadLevel == Ctrl.ForcePowerLevel) return;
  const UINT32 RestoreLevel = Ctrl.ForcePowerLevel == 0 ? 1 : 0;
  GpioSetOutputLevel(Ctrl.ForcePowerPad, RestoreLevel);
  if (Ctrl.BusKnown) TbtWaitForDevicePresence(Ctrl.Bus, Call.PresenceTimeoutMs, RestoreLevel != 0);
}

TBT_CONTROLLER_STATE ControllerFromCopy(const UINT8 *HobCopy, UINTN Index) {
  const UINT8 *Info = HobCopy + TbtControllerInfoOffset(Index);
  TBT_CONTROLLER_STATE Ctrl = {};
  Ctrl.Index = Index;
  Ctrl.RootPortKind = Info[offsetof(TBT_CONTROLLER_INFO, RootPortKind)];
  Ctrl.RootPortNumber = Info[offsetof(TBT_CONTROLLER_INFO, RootPortNumber)];
  Ctrl.ForcePowerPad = ReadUnaligned32(Info + offsetof(TBT_CONTROLLER_INFO, ForcePowerPad));
  Ctrl.ForcePowerLevel = Info[offsetof(TBT_CONTROLLER_INFO, ForcePowerLevel)];
  return Ctrl;
}

}  // namespace

EFI_STATUS TbtConfigureControllers(UINT8 *Level, BOOLEAN *Changed) {
  *Changed = FALSE;
  TBT_CALL_STATE Call = {};
  Call.DesiredLevel = *Level;
  Call.ResultLevel = TBT_LEVEL_NONE;

  // Bytes beyond a shorter stored Setup read as 0: the controllers count as disabled. The copy
  // is pool, not stack; without it the call fails as a failed read does.
  UINT8 *Setup = static_cast<UINT8 *>(AllocateZeroPool(SETUP_SIZE));
  if (Setup == nullptr) {
    *Level = TBT_LEVEL_NONE;
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN SetupSize = SETUP_SIZE;
  EFI_STATUS Status = gRT->GetVariable(kSetupName, &gSetupVariableGuid, nullptr, &SetupSize, Setup);
  if (EFI_ERROR(Status)) {
    FreePool(Setup);
    *Level = TBT_LEVEL_NONE;
    return Status;
  }
  Call.PresenceTimeoutMs = ReadUnaligned16(Setup + SETUP_TBT_PRESENCE_TIMEOUT_OFFSET);
  UINT8 Enabled[TBT_CONTROLLER_COUNT];
  for (UINTN Index = 0; Index < TBT_CONTROLLER_COUNT; ++Index) {
    Enabled[Index] = Setup[SETUP_TBT_CONTROLLER_ENABLE_OFFSET + Index];
  }
  FreePool(Setup);

  if (EFI_ERROR(TbtLocateInfoHob(&Call.Hob))) return EFI_NOT_FOUND;
  UINT8 HobCopy[TBT_INFO_HOB_READ_SIZE];
  CopyMem(HobCopy, Call.Hob, sizeof(HobCopy));

  Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < TBT_CONTROLLER_COUNT; ++Index) {
    if (Enabled[Index] == 0) continue;
    TBT_CONTROLLER_STATE Ctrl = ControllerFromCopy(HobCopy, Index);
    Status = RunControllerStep(&Call, &Ctrl);
    EndControllerStep(Call, Ctrl);
  }
  *Level = Call.ResultLevel;
  *Changed = Call.Changed;
  return Status;
}
