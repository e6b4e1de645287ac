// EFI_MP_SERVICES_PROTOCOL, the PI DXE multiprocessor services. The driver calls
// StartupAllAPs only; the members it never calls are kept as untyped pointers so that the
// table lines up with real firmware.
#pragma once

#include "uefi/base.h"

struct EFI_MP_SERVICES_PROTOCOL;

// Runs on an application processor; Buffer is the ProcedureArgument of the call.
typedef VOID(EFIAPI *EFI_AP_PROCEDURE)(VOID *Buffer);

typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS)(EFI_MP_SERVICES_PROTOCOL *This,
                                                                     UINTN *NumberOfProcessors,
                                                                     UINTN *NumberOfEnabledProcessors);
// SingleThread TRUE runs the procedure on one enabled AP after another. A NULL WaitEvent blocks
// until all are done; TimeoutInMicroSeconds 0 means no limit. EFI_NOT_STARTED when there is no
// enabled AP.
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_STARTUP_ALL_APS)(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure,
                                                            BOOLEAN SingleThread, EFI_EVENT WaitEvent,
                                                            UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument,
                                                            UINTN **FailedCpuList);
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_WHOAMI)(EFI_MP_SERVICES_PROTOCOL *This, UINTN *ProcessorNumber);

struct EFI_MP_SERVICES_PROTOCOL {
  EFI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS GetNumberOfProcessors;
  VOID *GetProcessorInfo;
  EFI_MP_SERVICES_STARTUP_ALL_APS StartupAllAPs;
  VOID *StartupThisAP;
  VOID *SwitchBSP;
  VOID *EnableDisableAP;
  EFI_MP_SERVICES_WHOAMI WhoAmI;
};
static_assert(sizeof(EFI_MP_SERVICES_PROTOCOL) == 56);
static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, StartupAllAPs) == 16);
static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, WhoAmI) == 48);

inline constexpr EFI_GUID gEfiMpServiceProtocolGuid = {
    0x3FDDA605, 0xA76E, 0x4F46, {0xAD, 0x29, 0x12, 0xF4, 0x53, 0x1B, 0x3D, 0x08}};
