// A stand-in for the firmware's EFI_MP_SERVICES_PROTOCOL over the processors of the hardware
// bus (processor 0 is the boot processor). StartupAllAPs honours its arguments as the PI rules
// give them, and records each call:
//   - SingleThread TRUE runs the procedure on one application processor after another, in
//     ascending order; FALSE runs them all at once, which the simulator shows as an order the
//     scenario chooses (by default descending, so that code relying on one order is seen);
//   - a NULL WaitEvent blocks until every processor is done; otherwise the call returns at
//     once and the procedures run later, when the simulated clock passes their time (at the
//     latest when the hook call or notification that started them returns), and WaitEvent is
//     signalled when they are all done or the time-out passed;
//   - each processor takes RunUs of simulated time for the procedure; a non-zero time-out stops
//     the processors that would not finish within it (EFI_TIMEOUT, or the signal in the
//     non-blocking case), and FailedCpuList receives a pool buffer listing them, ended by
//     END_OF_CPU_LIST, which the caller frees.
// It answers EFI_NOT_STARTED without an application processor, EFI_INVALID_PARAMETER without a
// procedure or with a WaitEvent that is not an event, EFI_NOT_READY while a non-blocking call
// is still running, unless a failure is set.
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
  static constexpr UINTN kEndOfCpuList = 0xFFFFFFFF;

  MpServicesFake();
  ~MpServicesFake();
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
    std::vector<unsigned> RanOn;   // processors the procedure ran on, in order
    std::vector<unsigned> Failed;  // processors stopped by the time-out
    EFI_STATUS Status = EFI_SUCCESS;
  };
  const std::vector<StartupCall> &StartupCalls() const { return Calls_; }

  // StartupAllAPs returns this status without running anything.
  std::optional<EFI_STATUS> StartupAllApsFailure;
  // Simulated time one processor takes for the procedure.
  uint64_t RunUs = 0;
  // In the non-blocking case, how long after the call the processors begin.
  uint64_t StartAfterUs = 0;
  // The order of the processors when SingleThread is FALSE: empty for descending, else the
  // processor numbers in the order they run (processors not named run after, descending).
  std::vector<unsigned> ParallelOrder;
  // Whether a non-blocking call is still running.
  bool Busy() const { return Job_.has_value(); }
  // Lets a non-blocking call's processors finish now (the call that started them returned).
  void FinishRunning(Platform &P);

  // What a scenario sets; what it leaves unset keeps the fake's default.
  struct Settings {
    std::optional<EFI_STATUS> StartupAllApsFailure;
    std::optional<uint64_t> RunUs;
    std::optional<uint64_t> StartAfterUs;
    std::optional<std::vector<unsigned>> ParallelOrder;
  };
  void Configure(const Settings &S);

 private:
  struct Iface {
    EFI_MP_SERVICES_PROTOCOL Protocol;
    uint64_t Magic;
    MpServicesFake *Owner;
  };
  struct Ap {
    unsigned Cpu;
    uint64_t DueUs;  // when its procedure has run
    bool Fails;      // stopped by the time-out
    bool Done = false;
  };
  struct Job {
    size_t Call;
    EFI_AP_PROCEDURE Procedure;
    VOID *Argument;
    std::vector<Ap> Aps;  // in the order they run
    EFI_EVENT WaitEvent;
    UINTN **FailedCpuList;
    uint64_t EndUs;
  };
  static MpServicesFake *Self(EFI_MP_SERVICES_PROTOCOL *This);
  static EFI_STATUS EFIAPI GetNumberOfProcessors(EFI_MP_SERVICES_PROTOCOL *This, UINTN *Count, UINTN *Enabled);
  static EFI_STATUS EFIAPI StartupAllAPs(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                         EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument, UINTN **FailedCpuList);
  static EFI_STATUS EFIAPI WhoAmI(EFI_MP_SERVICES_PROTOCOL *This, UINTN *ProcessorNumber);

  // The processors in the order they run, with the times their procedures are done.
  std::vector<Ap> Schedule(Platform &P, bool SingleThread, uint64_t StartUs, UINTN Timeout) const;
  void RunOn(Platform &P, Job &J, Ap &A);
  // Runs what is due by NowUs (everything, with All), and ends the job once nothing is left.
  void RunDue(Platform &P, uint64_t NowUs, bool All);
  void Finish(Platform &P, Job &J);
  void WriteFailedList(Platform &P, UINTN **FailedCpuList, const std::vector<unsigned> &Failed);

  Iface Iface_{};
  std::vector<StartupCall> Calls_;
  std::optional<Job> Job_;
  bool Listening_ = false;
  bool Running_ = false;
};

}  // namespace sim
