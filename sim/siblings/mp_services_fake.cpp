#include "sim/siblings/mp_services_fake.h"

#include <algorithm>
#include <memory>

#include "sim/emulation/call_driver.h"
#include "sim/firmware/platform.h"

namespace sim {
namespace {

constexpr uint64_t kMagic = 0x4D50534552564943ULL;  // "MPSERVIC"
// The instance installed last. The return observer and the clock listener check it before they
// touch a fake.
MpServicesFake *gCurrent;

// Whether a pointer argument was given; its value is a host address, different on every run.
std::string Pointer(const void *P) { return P == nullptr ? "NULL" : "non-NULL"; }

std::string CpuList(const std::vector<unsigned> &Cpus) {
  std::string Out;
  for (unsigned Cpu : Cpus) Out += (Out.empty() ? "" : ", ") + std::to_string(Cpu);
  return Out;
}

// Procedures started without waiting are done by the time the call that started them has
// returned to the boot manager.
[[maybe_unused]] const bool kRegistered = (AddReturnObserver([](Platform &P, const std::string &, size_t) {
                                             if (gCurrent != nullptr) gCurrent->FinishRunning(P);
                                           }),
                                           true);

}  // namespace

MpServicesFake::MpServicesFake() {
  Iface_.Protocol.GetNumberOfProcessors = GetNumberOfProcessors;
  Iface_.Protocol.StartupAllAPs = StartupAllAPs;
  Iface_.Protocol.WhoAmI = WhoAmI;
  Iface_.Magic = kMagic;
  // Self uses this to get from the protocol pointer back to the fake, so the object must not move
  // once installed.
  Iface_.Owner = this;
}

MpServicesFake::~MpServicesFake() {
  if (gCurrent == this) gCurrent = nullptr;
}

void MpServicesFake::FinishRunning(Platform &P) {
  // With All set, due times are ignored and the time argument of 0 has no effect.
  if (Job_) RunDue(P, 0, true);
}

void MpServicesFake::Configure(const Settings &S) {
  if (S.StartupAllApsFailure) StartupAllApsFailure = S.StartupAllApsFailure;
  if (S.RunUs) RunUs = *S.RunUs;
  if (S.StartAfterUs) StartAfterUs = *S.StartAfterUs;
  if (S.ParallelOrder) ParallelOrder = *S.ParallelOrder;
}

void MpServicesFake::Install(Platform &P) {
  gCurrent = this;
  P.InstallProtocol(gEfiMpServiceProtocolGuid, Interface(), "MP services", sizeof(EFI_MP_SERVICES_PROTOCOL));
  // Installing again must not add a second listener.
  if (!Listening_) {
    Listening_ = true;
    MpServicesFake *Me = this;
    P.OnTimeAdvanced([Me](uint64_t NowUs) {
      // The comparison comes first so that Me is not dereferenced once the destructor has cleared
      // gCurrent.
      if (gCurrent == Me && Me->Job_) Me->RunDue(Platform::Current(), NowUs, false);
    });
  }
}

// Returns null after recording a misuse, which the protocol functions turn into
// EFI_INVALID_PARAMETER. Null is tested before Magic is read.
MpServicesFake *MpServicesFake::Self(EFI_MP_SERVICES_PROTOCOL *This) {
  auto *I = reinterpret_cast<Iface *>(This);
  if (This == nullptr || I->Magic != kMagic) {
    Platform::Current().Record("misuse", "EFI_MP_SERVICES_PROTOCOL called with an interface pointer that is not the protocol's",
                               {{"op", "misuse"}});
    return nullptr;
  }
  return I->Owner;
}

EFI_STATUS EFIAPI MpServicesFake::GetNumberOfProcessors(EFI_MP_SERVICES_PROTOCOL *This, UINTN *Count, UINTN *Enabled) {
  // Both counts get the same number below: every processor is reported as enabled.
  if (Self(This) == nullptr || Count == nullptr || Enabled == nullptr) return EFI_INVALID_PARAMETER;
  *Count = *Enabled = Platform::Current().Bus().ProcessorCount();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MpServicesFake::WhoAmI(EFI_MP_SERVICES_PROTOCOL *This, UINTN *ProcessorNumber) {
  // The number comes from the bus, which RunOn switches, so a procedure that asks while it runs
  // sees its own processor.
  if (Self(This) == nullptr || ProcessorNumber == nullptr) return EFI_INVALID_PARAMETER;
  *ProcessorNumber = Platform::Current().Bus().CurrentProcessor();
  return EFI_SUCCESS;
}

// Works out the run order, due times and time-outs up front, without running anything. Serial runs
// go in ascending order and ignore ParallelOrder.
std::vector<MpServicesFake::Ap> MpServicesFake::Schedule(Platform &P, bool SingleThread, uint64_t StartUs, UINTN Timeout) const {
  const unsigned Count = P.Bus().ProcessorCount();
  std::vector<unsigned> Order;
  if (SingleThread) {
    for (unsigned Cpu = 1; Cpu < Count; ++Cpu) Order.push_back(Cpu);
  } else {
    for (unsigned Cpu : ParallelOrder) {
      // Skips absent and repeated processors. With 4 processors and the list 2, 2, 9, only 2 is
      // taken here, and the loop below adds 3 and then 1.
      if (Cpu < Count && std::find(Order.begin(), Order.end(), Cpu) == Order.end()) Order.push_back(Cpu);
    }
    for (unsigned Cpu = Count - 1; Cpu >= 1; --Cpu) {
      if (std::find(Order.begin(), Order.end(), Cpu) == Order.end()) Order.push_back(Cpu);
    }
  }
  std::vector<Ap> Aps;
  for (size_t I = 0; I < Order.size(); ++I) {
    // Serial runs queue up, so their times add. With RunUs 100 and a time-out of 250 they take
    // 100, 200 and 300, and only the third fails. Taking exactly the time-out still passes, and a
    // time-out of 0 means no limit. Parallel runs all take RunUs, so they pass or fail together.
    const uint64_t Took = SingleThread ? (I + 1) * RunUs : RunUs;
    Aps.push_back({Order[I], StartUs + Took, Timeout != 0 && Took > Timeout});
  }
  return Aps;
}

void MpServicesFake::RunOn(Platform &P, Job &J, Ap &A) {
  // Set for a timed-out processor as well, so that RunDue passes over it next time although its
  // procedure never runs.
  A.Done = true;
  if (A.Fails) return;
  StartupCall &Call = Calls_[J.Call];
  P.Record("mp", "CPU " + std::to_string(A.Cpu) + " runs " + Call.Procedure, {{"op", "ap_run"}, {"cpu", A.Cpu}});
  HardwareBus &Bus = P.Bus();
  // The bus must name the target processor during the call. The previous number is put back
  // afterwards, whatever it was.
  const unsigned Was = Bus.CurrentProcessor();
  Bus.SetCurrentProcessor(A.Cpu);
  CallDriver(J.Procedure, J.Argument);
  Bus.SetCurrentProcessor(Was);
  Call.RanOn.push_back(A.Cpu);
}

void MpServicesFake::WriteFailedList(Platform &P, UINTN **FailedCpuList, const std::vector<unsigned> &Failed) {
  // The list is optional. When it is wanted, the caller's pointer is nulled first, so it stays
  // null if nothing failed or the allocation fails.
  if (FailedCpuList == nullptr) return;
  *FailedCpuList = nullptr;
  if (Failed.empty()) return;
  VOID *Buffer = nullptr;
  // One entry more than the failures, for the end marker: two failed processors need three. The
  // buffer comes from the platform's pool and is not freed here.
  if (EFI_ERROR(P.Pool().Allocate((Failed.size() + 1) * sizeof(UINTN), &Buffer))) return;
  auto *List = static_cast<UINTN *>(Buffer);
  for (size_t I = 0; I < Failed.size(); ++I) List[I] = Failed[I];
  List[Failed.size()] = kEndOfCpuList;
  *FailedCpuList = List;
}

void MpServicesFake::Finish(Platform &P, Job &J) {
  StartupCall &Call = Calls_[J.Call];
  for (const Ap &A : J.Aps) {
    if (A.Fails) Call.Failed.push_back(A.Cpu);
  }
  WriteFailedList(P, J.FailedCpuList, Call.Failed);
  P.Record("mp", "StartupAllAPs(" + Call.Procedure + ") done on CPU " + CpuList(Call.RanOn) +
                     (Call.Failed.empty() ? "" : ", timed out on CPU " + CpuList(Call.Failed)) + "; WaitEvent signalled",
           {{"op", "startup_all_aps_done"}, {"ran_on", Call.RanOn}, {"failed", Call.Failed}});
  // Copied because J lives inside Job_ and is gone after the reset. The reset must come before the
  // signal: a notification that starts the processors again would otherwise be answered with
  // EFI_NOT_READY.
  const EFI_EVENT Event = J.WaitEvent;
  Job_.reset();
  P.BootServices()->SignalEvent(Event);
}

// Runs the processors that are due, or all of them when All is set, and finishes the job once none
// is left and its end time has come.
void MpServicesFake::RunDue(Platform &P, uint64_t NowUs, bool All) {
  // A procedure that advances the clock brings the listener back here; Running_ keeps that inner
  // call from running processors a second time or finishing the job under the loop.
  if (!Job_ || Running_) return;
  Running_ = true;
  Job &J = *Job_;
  for (Ap &A : J.Aps) {
    if (A.Done) continue;
    if (!All && A.DueUs > NowUs) break;  // in order: a later one waits for this one
    RunOn(P, J, A);
  }
  // Timed-out processors do not hold the job open, since their due times lie beyond the time-out.
  // With due times 100, 200 and 300 and a time-out of 250, the job ends at 250 without waiting for
  // 300.
  const bool Left = std::any_of(J.Aps.begin(), J.Aps.end(), [](const Ap &A) { return !A.Done && !A.Fails; });
  Running_ = false;
  if (!Left && (All || NowUs >= J.EndUs)) Finish(P, J);
}

EFI_STATUS EFIAPI MpServicesFake::StartupAllAPs(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure,
                                                BOOLEAN SingleThread, EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument,
                                                UINTN **FailedCpuList) {
  MpServicesFake *Mp = Self(This);
  if (Mp == nullptr) return EFI_INVALID_PARAMETER;
  Platform &P = Platform::Current();
  // A fault from here returns before the call is traced by this function or added to Calls_.
  if (auto F = P.ServiceFault("StartupAllAPs", EFI_NOT_STARTED)) return *F;
  HardwareBus &Bus = P.Bus();

  StartupCall Call;
  Call.Procedure = P.FunctionName(reinterpret_cast<const void *>(Procedure));
  Call.ProcedureAddress = Procedure;
  Call.SingleThread = SingleThread;
  Call.WaitEvent = WaitEvent;
  Call.TimeoutInMicroseconds = Timeout;
  Call.ProcedureArgument = Argument;
  Call.FailedCpuList = FailedCpuList;
  const std::string Args = Call.Procedure + ", SingleThread " + (SingleThread ? "TRUE" : "FALSE") + ", WaitEvent " +
                           Pointer(WaitEvent) + ", timeout " + std::to_string(Timeout) + " us, argument " + Pointer(Argument) +
                           ", FailedCpuList " + Pointer(FailedCpuList);
  P.Record("mp", "StartupAllAPs(" + Args + ")",
           {{"op", "startup_all_aps"}, {"procedure", Call.Procedure}, {"single_thread", SingleThread != 0},
            {"wait_event", WaitEvent != nullptr}, {"timeout_us", Timeout},
            {"argument", Argument != nullptr}, {"failed_cpu_list", FailedCpuList != nullptr},
            {"processors", Bus.ProcessorCount()}});

  EFI_STATUS Status = EFI_SUCCESS;
  bool Started = false;
  // The tests run in order and the first match decides, so a configured failure hides all the
  // others.
  if (Mp->StartupAllApsFailure) {
    Status = *Mp->StartupAllApsFailure;
  } else if (Procedure == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Bus.CurrentProcessor() != 0) {
    Status = EFI_DEVICE_ERROR;  // only the boot processor may start the others
  } else if (Bus.ProcessorCount() < 2) {
    Status = EFI_NOT_STARTED;
  } else if (Mp->Job_) {
    Status = EFI_NOT_READY;  // the processors are still busy with a call that did not wait
  } else if (WaitEvent != nullptr && !P.Events().IsOpen(WaitEvent)) {
    P.RecordMisuse("StartupAllAPs", "WaitEvent is not an event");
    Status = EFI_INVALID_PARAMETER;
  } else {
    Started = true;
  }
  // Refused calls are kept too, with their status filled in at the end.
  Mp->Calls_.push_back(Call);
  // The job refers to its call by index, because Calls_ may reallocate when a later call is added.
  const size_t Index = Mp->Calls_.size() - 1;
  if (Started && WaitEvent != nullptr) {
    // Returns at once; the processors work on their own schedule.
    const uint64_t Begin = P.NowUs() + Mp->StartAfterUs;
    Job J{Index, Procedure, Argument, Mp->Schedule(P, SingleThread != 0, Begin, Timeout), WaitEvent, FailedCpuList, 0};
    // The job ends when its last processor is due, or at the time-out if one fails.
    for (const Ap &A : J.Aps) J.EndUs = std::max(J.EndUs, A.Fails ? Begin + Timeout : A.DueUs);
    // Cleared now and filled in by Finish, so the caller's pointer must stay valid until WaitEvent
    // is signalled.
    if (FailedCpuList != nullptr) *FailedCpuList = nullptr;
    Mp->Job_ = std::move(J);
  } else if (Started) {
    // Blocks: one processor after another, each taking RunUs, or all at once; those the
    // time-out stops never get to run.
    const uint64_t Begin = P.NowUs();
    // This job stays local and Job_ stays empty, so the clock listener does nothing when time is
    // advanced below.
    Job J{Index, Procedure, Argument, Mp->Schedule(P, SingleThread != 0, Begin, Timeout), nullptr, FailedCpuList, 0};
    bool AnyFailed = false;
    for (Ap &A : J.Aps) {
      AnyFailed = AnyFailed || A.Fails;
      Mp->RunOn(P, J, A);
      // Serial procedures each see a later clock. Parallel ones get no advance in between, and
      // their shared time is added after the loop.
      if (SingleThread && !A.Fails) P.AdvanceUs(Mp->RunUs);
    }
    // A time-out makes the caller wait its full length. With RunUs 100, three serial processors
    // and a time-out of 250, two run, the clock stands at 200 and the last 50 are added below.
    const uint64_t End = AnyFailed ? Begin + Timeout : SingleThread ? P.NowUs() : Begin + Mp->RunUs;
    // Procedures may have moved the clock past End themselves; the test keeps the unsigned
    // subtraction from wrapping.
    if (End > P.NowUs()) P.AdvanceUs(End - P.NowUs());
    for (const Ap &A : J.Aps) {
      if (A.Fails) Mp->Calls_[Index].Failed.push_back(A.Cpu);
    }
    Mp->WriteFailedList(P, FailedCpuList, Mp->Calls_[Index].Failed);
    if (AnyFailed) Status = EFI_TIMEOUT;
  }
  StartupCall &Done = Mp->Calls_[Index];
  // For a call with a WaitEvent this is only the result of starting. Later time-outs go into
  // Failed and leave this status alone.
  Done.Status = Status;
  P.Record("mp",
           "StartupAllAPs returned " + StatusName(Status) +
               (Status == EFI_SUCCESS ? "" : Mp->StartupAllApsFailure ? " (injected)" : "") +
               (Started && WaitEvent != nullptr ? ", the processors go on without the caller" : "") +
               (Done.Failed.empty() ? "" : ", timed out on CPU " + CpuList(Done.Failed)),
           {{"op", "startup_all_aps_returned"}, {"status", Status}, {"ran_on", Done.RanOn}, {"failed", Done.Failed}});
  return Status;
}

}  // namespace sim
