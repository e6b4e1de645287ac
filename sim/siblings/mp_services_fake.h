// A stand-in for the firmware's EFI_MP_SERVICES_PROTOCOL over the processors of the hardware
// bus (processor 0 is the boot processor). StartupAllAPs runs the procedure on each
// application processor in turn, with the bus routing MSR accesses to that processor, and
// records the arguments of every call. It answers as the PI rules say (EFI_NOT_STARTED without
// an application processor, EFI_INVALID_PARAMETER without a procedure) unless a failure is set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uefi/mp_services.h"

namespace sim {

class Platform;

class MpServicesFake {
 public:
  MpServicesFake();
  MpServicesFake(const MpServicesFake &) = delete;
  MpServicesFake &operator=(const MpServicesFake &) = delete;

  EFI_MP_SERVICES_PROTOCOL *Interface() { return &Iface_.Protocol; }
  void Install(Platform &P);

  struct StartupCall {
    std::string Procedure;  // symbol name of the procedure
    EFI_AP_PROCEDURE ProcedureAddress = nullptr;
    BOOLEAN SingleThread = 0;
    EFI_EVENT WaitEvent = nullptr;
    UINTN TimeoutInMicroseconds = 0;
    VOID *ProcedureArgument = nullptr;
    UINTN **FailedCpuList = nullptr;
    std::vector<unsigned> RanOn;  // processors the procedure ran on, in order
    EFI_STATUS Status = EFI_SUCCESS;
  };
  const std::vector<StartupCall> &StartupCalls() const { return Calls_; }

  // StartupAllAPs returns this status without running anything.
  std::optional<EFI_STATUS> StartupAllApsFailure;

 private:
  struct Iface {
    EFI_MP_SERVICES_PROTOCOL Protocol;
    uint64_t Magic;
    MpServicesFake *Owner;
  };
  static MpServicesFake *Self(EFI_MP_SERVICES_PROTOCOL *This);
  static EFI_STATUS EFIAPI GetNumberOfProcessors(EFI_MP_SERVICES_PROTOCOL *This, UINTN *Count, UINTN *Enabled);
  static EFI_STATUS EFIAPI StartupAllAPs(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                         EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument, UINTN **FailedCpuList);
  static EFI_STATUS EFIAPI WhoAmI(EFI_MP_SERVICES_PROTOCOL *This, UINTN *ProcessorNumber);

  Iface Iface_{};
  std::vector<StartupCall> Calls_;
};

}  // namespace sim
