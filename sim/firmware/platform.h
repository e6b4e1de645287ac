// The simulated platform: system table, boot, runtime and DXE services, configuration table,
// HOB list, console, hardware bus and simulated time, with every call the driver makes
// recorded in the trace. One Platform is current at a time; the service tables reach it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/console.h"
#include "sim/firmware/device_tree.h"
#include "sim/firmware/dxe_dispatcher.h"
#include "sim/firmware/event_model.h"
#include "sim/firmware/handle_database.h"
#include "sim/devices/hardware_context.h"
#include "sim/firmware/hob_builder.h"
#include "sim/firmware/image_model.h"
#include "sim/firmware/pool_ledger.h"
#include "sim/firmware/service_faults.h"
#include "sim/trace/status_names.h"
#include "sim/trace/trace.h"
#include "sim/firmware/variable_store.h"
#include "uefi/system_table.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace sim {

// ResetSystem ends the boot: it throws this, and whoever runs the boot catches it.
struct BootEnded {
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
};

class Platform;

// A moment a power cut can fall at (the power-cut checker, sim/power_cut.h): just before a
// SetVariable reaches the variable store and just after it (with its status), just before
// ResetSystem ends the boot, and just after a hook call returned. A write that a started image
// makes (an image's effects) says so.
struct PowerMoment {
  enum class Kind { BeforeWrite, AfterWrite, Reset, HookEnd } What = Kind::BeforeWrite;
  const CHAR16 *Name = nullptr;  // BeforeWrite, AfterWrite: the call's arguments
  const EFI_GUID *Guid = nullptr;
  UINT32 Attributes = 0;
  UINTN DataSize = 0;
  EFI_STATUS Status = EFI_SUCCESS;  // AfterWrite
  bool ByImage = false;
  EFI_RESET_TYPE ResetType = EfiResetCold;  // Reset
  UINT32 HookId = 0;                        // HookEnd
  UINT32 Phase = 0;
};

// Told after each of the driver's hook calls and notifications returned. What is
// "hook 0x10011 phase 1" or the notify function's name; Begin is the index in the trace of the
// event that began it. Models that summarise what the driver did register one at load time.
using ReturnObserver = std::function<void(Platform &, const std::string &What, size_t Begin)>;
void AddReturnObserver(ReturnObserver Observer);

// The device models it holds see it as their HardwareContext only.
class Platform final : public HardwareContext {
 public:
  Platform();
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;
  static Platform &Current();

  EFI_SYSTEM_TABLE *SystemTable() { return &SystemTable_; }
  EFI_BOOT_SERVICES *BootServices() { return &BootServices_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &RuntimeServices_; }
  EFI_HANDLE ImageHandle() const { return ImageHandle_; }

  // Points the driver's firmware globals at this platform without running the entry point,
  // for tests of lib/ code.
  void AttachDriverGlobals();
  // Runs the driver's entry point at TPL_APPLICATION (publishing the HOB list first).
  EFI_STATUS StartDriver();
  // The same on the image handle a loader made for it (the DXE dispatcher's).
  EFI_STATUS StartDriver(EFI_HANDLE ImageHandle);
  // Calls the installed PLATFORM_HOOK_PROTOCOL at CallerTpl, as the boot manager does.
  UINTN CallHook(UINT32 HookId, UINT32 Phase, EFI_TPL CallerTpl = TPL_APPLICATION);

  // ---- set-up ----------------------------------------------------------------------------
  HobBuilder &Hobs() { return Hobs_; }
  // Builds the HOB list and (re)publishes it in the configuration table.
  void PublishHobList();
  void SetConfigurationTable(const EFI_GUID &Guid, VOID *Table);
  void RemoveConfigurationTable(const EFI_GUID &Guid);
  // Installs Interface on a new handle, as a sibling driver would; returns the handle.
  EFI_HANDLE InstallProtocol(const EFI_GUID &Guid, VOID *Interface, const std::string &Label = "");
  // The same for an interface of Size bytes, which its uninstallation poisons.
  EFI_HANDLE InstallProtocol(const EFI_GUID &Guid, VOID *Interface, const std::string &Label, size_t Size);
  // Uninstalls the first interface of Guid, as a sibling driver that goes away would;
  // EFI_NOT_FOUND when none is installed.
  EFI_STATUS UninstallProtocol(const EFI_GUID &Guid);
  // Installs a protocol whose interface nobody reads (presence only).
  EFI_HANDLE InstallMarkerProtocol(const EFI_GUID &Guid, const std::string &Label = "");
  // Keeps a sibling fake or a device model that a scenario creates alive as long as the platform.
  template <class T>
  T &Keep(std::unique_ptr<T> Object) {
    T &Ref = *Object;
    Kept_.push_back(std::shared_ptr<void>(std::move(Object)));
    return Ref;
  }
  // Keeps Object (a device model a scenario installed) alive as long as the platform; kept
  // objects go first when the platform goes, while the bus and the trace still exist.
  void Keep(std::shared_ptr<void> Object) { Kept_.push_back(std::move(Object)); }

  // Failure injection: the next call of the named boot service ("CreateEventEx",
  // "InstallMultipleProtocolInterfaces", ...) returns the given status without doing anything.
  void FailNext(const std::string &Service, EFI_STATUS Status) { Failures_[Service] = Status; }
  // Consumes an injected failure of Service, if there is one.
  std::optional<EFI_STATUS> TakeFailure(const std::string &Service);
  // DXE dispatcher: Dispatch() succeeds this many more times, then reports nothing to run,
  // unless it starts a driver from a volume handed to ProcessFirmwareVolume.
  int PendingDispatches = 0;
  DxeDispatcher &Dispatcher() { return Dispatcher_; }
  // Called after every GetVariable with what the caller got (Data and Size valid on success),
  // for models that explain what the driver read.
  using VariableReadObserver =
      std::function<void(const CHAR16 *Name, const EFI_GUID *Guid, EFI_STATUS Status, const VOID *Data, UINTN Size)>;
  std::vector<VariableReadObserver> VariableReadObservers;
  // Told of every PowerMoment of the boot, when set.
  std::function<void(const PowerMoment &)> OnPowerMoment;
  void TellPowerMoment(const PowerMoment &M) {
    if (OnPowerMoment) OnPowerMoment(M);
  }
  // Called at the start of every SetVariable, before the store changes or the call is recorded,
  // for models that explain a decision the driver acts on with a write.
  using VariableWriteObserver = std::function<void(const CHAR16 *Name, const EFI_GUID *Guid)>;
  std::vector<VariableWriteObserver> VariableWriteObservers;
  // ConnectController's answer; by default the device tree answers (EFI_NOT_FOUND for
  // handles outside it).
  std::function<EFI_STATUS(EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN)> OnConnectController;
  // Keeps a model or fake alive as long as the platform.
  template <typename T, typename... Args>
  T &Make(Args &&...A) {
    auto Object = std::make_shared<T>(std::forward<Args>(A)...);
    Kept_.push_back(Object);
    return *Object;
  }
  // A model that several parts of a scenario build together (the "hardware" and "thunderbolt"
  // boot fields build one set of device models), kept as long as the platform under a name: the
  // first call makes it from A, later ones return the same; *Made says which.
  template <typename T, typename... Args>
  T &SharedModel(const std::string &Name, bool *Made, Args &&...A) {
    if (const auto It = Shared_.find(Name); It != Shared_.end()) {
      if (std::shared_ptr<void> Found = It->second.lock()) {
        if (Made != nullptr) *Made = false;
        return *static_cast<T *>(Found.get());
      }
    }
    auto Object = std::make_shared<T>(std::forward<Args>(A)...);
    Kept_.push_back(Object);
    Shared_[Name] = Object;
    if (Made != nullptr) *Made = true;
    return *Object;
  }
  // Images LoadImage can load and what they do when started.
  ImageModel &Images() { return Images_; }
  const ImageModel &Images() const { return Images_; }

  // ---- parts -----------------------------------------------------------------------------
  VariableStore &Variables() { return Variables_; }
  PoolLedger &Pool() { return Pool_; }
  EventModel &Events() { return Events_; }
  HandleDatabase &Handles() { return Handles_; }
  HardwareBus &Bus() override { return Bus_; }
  Console &Screen() { return Console_; }
  Trace &Log() override { return Trace_; }
  const Trace &Log() const { return Trace_; }
  DeviceTree &Devices() { return Devices_; }
  const PoolLedger &Pool() const { return Pool_; }
  const VariableStore &Variables() const { return Variables_; }

  // ---- time and trace --------------------------------------------------------------------
  uint64_t NowUs() const override { return NowUs_; }
  void AdvanceUs(uint64_t Us) override;
  void OnTimeAdvanced(std::function<void(uint64_t NowUs)> Listener) override { TimeListeners_.push_back(std::move(Listener)); }
  // A label for a handle in the trace: its device path text, or the label it was made with.
  std::string HandleText(EFI_HANDLE Handle) const;
  void Record(const std::string &Kind, const std::string &Text, nlohmann::json Data = nlohmann::json::object()) override;
  // Whether the trace keeps events other than misuse (Trace::Recording). Busy call sites ask
  // before they format an event; Record drops one anyway when it is off.
  bool Tracing() const { return Trace_.Recording; }
  // A call the UEFI rules forbid: a "misuse" event naming the service ("SetVariable"), the rule
  // it broke and the driver function that made the call (Caller, or the innermost driver
  // function on the stack when it is empty). Every test fails on one.
  void RecordMisuse(const std::string &Service, const std::string &Rule, const std::string &Caller = "");
  // Checks that can only be made when the boot is over: guard bytes behind live pool buffers
  // and opens the driver made that want a CloseProtocol. Each finding is a misuse event.
  void CheckEndOfBoot();
  // Counts a call of a service that can fail (sim/firmware/service_faults.h); when it is the
  // call that is to fail, records a "fault" event naming the service and its caller and returns
  // Failure, which the service then answers without doing anything.
  std::optional<EFI_STATUS> ServiceFault(const std::string &Service, EFI_STATUS Failure);
  ServiceFaults &Faults() { return Faults_; }
  const ServiceFaults &Faults() const { return Faults_; }
  // The symbol name of a driver function, for the trace.
  std::string FunctionName(const void *Function) const;

 private:
  friend struct BootServiceThunks;
  friend struct RuntimeServiceThunks;

  EFI_SYSTEM_TABLE SystemTable_{};
  EFI_BOOT_SERVICES BootServices_{};
  EFI_RUNTIME_SERVICES RuntimeServices_{};
  DXE_SERVICES DxeServices_{};
  std::vector<EFI_CONFIGURATION_TABLE> ConfigTable_;
  EFI_HANDLE ImageHandle_ = nullptr;
  uint64_t NowUs_ = 0;

  Trace Trace_;
  PoolLedger Pool_;
  EventModel Events_;
  HandleDatabase Handles_{Events_};
  VariableStore Variables_;
  HobBuilder Hobs_;
  HardwareBus Bus_;
  Console Console_;
  std::vector<std::unique_ptr<uint8_t>> Markers_;
  ImageModel Images_{*this};
  DxeDispatcher Dispatcher_{*this};
  std::map<std::string, EFI_STATUS> Failures_;
  ServiceFaults Faults_;
  DeviceTree Devices_{*this};
  std::vector<std::function<void(uint64_t)>> TimeListeners_;
  std::vector<size_t> NotifyBegins_;
  std::map<std::string, std::weak_ptr<void>> Shared_;  // of Kept_, by name
  std::vector<std::shared_ptr<void>> Kept_;  // last: gone before the services they use
};

}  // namespace sim
