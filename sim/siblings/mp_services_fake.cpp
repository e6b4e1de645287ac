#include "sim/siblings/mp_services_fake.h"

#include <memory>

#include "sim/emulation/call_driver.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_fields.h"

namespace sim {
namespace {

constexpr uint64_t kMagic = 0x4D50534552564943ULL;  // "MPSERVIC"

// Whether a pointer argument was given; its value is a host address, different on every run.
std::string Pointer(const void *P) { return P == nullptr ? "NULL" : "non-NULL"; }

// Scenario config: {"startup_all_aps": "EFI_DEVICE_ERROR"} makes every StartupAllAPs fail so.
std::optional<EFI_STATUS> ParseConfig(const nlohmann::json &Config) {
  if (Config.is_null()) return {};
  FieldOnlyKeys(Config, "", {"startup_all_aps", "comment"});
  if (!Config.contains("startup_all_aps")) return std::nullopt;
  return FieldStatus(Config.at("startup_all_aps"), "startup_all_aps");
}

const bool kRegistered = [] {
  RegisterProtocolFactory(
      gEfiMpServiceProtocolGuid,
      [](Platform &P, const nlohmann::json &Config) {
        MpServicesFake &Mp = P.Keep(std::make_unique<MpServicesFake>());
        Mp.StartupAllApsFailure = ParseConfig(Config);
        Mp.Install(P);
      },
      [](const nlohmann::json &Config, const std::string &) { ParseConfig(Config); });
  return true;
}();

}  // namespace

MpServicesFake::MpServicesFake() {
  Iface_.Protocol.GetNumberOfProcessors = GetNumberOfProcessors;
  Iface_.Protocol.StartupAllAPs = StartupAllAPs;
  Iface_.Protocol.WhoAmI = WhoAmI;
  Iface_.Magic = kMagic;
  Iface_.Owner = this;
}

void MpServicesFake::Install(Platform &P) { P.InstallProtocol(gEfiMpServiceProtocolGuid, Interface(), "MP services"); }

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
  if (Self(This) == nullptr || Count == nullptr || Enabled == nullptr) return EFI_INVALID_PARAMETER;
  *Count = *Enabled = Platform::Current().Bus().ProcessorCount();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MpServicesFake::WhoAmI(EFI_MP_SERVICES_PROTOCOL *This, UINTN *ProcessorNumber) {
  if (Self(This) == nullptr || ProcessorNumber == nullptr) return EFI_INVALID_PARAMETER;
  *ProcessorNumber = Platform::Current().Bus().CurrentProcessor();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MpServicesFake::StartupAllAPs(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure,
                                                BOOLEAN SingleThread, EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument,
                                                UINTN **FailedCpuList) {
  MpServicesFake *Mp = Self(This);
  if (Mp == nullptr) return EFI_INVALID_PARAMETER;
  Platform &P = Platform::Current();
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
  if (Mp->StartupAllApsFailure) {
    Status = *Mp->StartupAllApsFailure;
  } else if (Procedure == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Bus.CurrentProcessor() != 0) {
    Status = EFI_DEVICE_ERROR;  // only the boot processor may start the others
  } else if (Bus.ProcessorCount() < 2) {
    Status = EFI_NOT_STARTED;
  } else {
    for (unsigned Cpu = 1; Cpu < Bus.ProcessorCount(); ++Cpu) {
      P.Record("mp", "CPU " + std::to_string(Cpu) + " runs " + Call.Procedure, {{"op", "ap_run"}, {"cpu", Cpu}});
      Bus.SetCurrentProcessor(Cpu);
      CallDriver(Procedure, Argument);
      Bus.SetCurrentProcessor(0);
      Call.RanOn.push_back(Cpu);
    }
    if (FailedCpuList != nullptr) *FailedCpuList = nullptr;  // none failed
    if (WaitEvent != nullptr) P.BootServices()->SignalEvent(WaitEvent);
  }
  Call.Status = Status;
  P.Record("mp", "StartupAllAPs returned " + StatusName(Status) + (Status == EFI_SUCCESS ? "" : Mp->StartupAllApsFailure ? " (injected)" : ""),
           {{"op", "startup_all_aps_returned"}, {"status", Status}, {"ran_on", Call.RanOn}});
  Mp->Calls_.push_back(std::move(Call));
  return Status;
}

}  // namespace sim
