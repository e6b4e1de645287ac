// The Id 5 callback: options started in DriverOrder order at TPL_APPLICATION, with their
// optional data, the controllers along their paths connected first, everything reconnected
// when an option asks for it, and a warm reset when BootOrder changed.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "boot_manager_callback.h"
#include "core/platform_variables.h"
#include "driver_options/driver_option.h"
#include "driver_options/driver_option_launch.h"
#include "platform_guids.h"
#include "sim/boot_runner.h"
#include "sim/firmware/device_path_text_host.h"
#include "sim/siblings/callback_registry.h"
#include "tests/driver/driver_options/driver_option_fixture.h"
#include "tests/support/driver_test.h"
#include "tests/support/boot_checks.h"

namespace sim::testing {
namespace {

// A driver image on the disk behind PciRoot(0x0)/Pci(0x1F,0x0)/Ctrl(N).
Bytes ImagePath(uint8_t N) {
  return *DevicePathFromText("PciRoot(0x0)/Pci(0x1F,0x0)/Ctrl(0x" + std::to_string(N) + ")/\\drv.efi");
}

ImageEffect SetGlobal(const std::u16string &Name, const Bytes &Data) {
  ImageEffect E;
  E.What = ImageEffect::Kind::SetVariable;
  E.Key = {Name, gEfiGlobalVariableGuid};
  E.Value.Attributes = 7;
  E.Value.Data = Data;
  return E;
}
ImageEffect DeleteGlobal(const std::u16string &Name) {
  ImageEffect E;
  E.What = ImageEffect::Kind::DeleteVariable;
  E.Key = {Name, gEfiGlobalVariableGuid};
  return E;
}

class LaunchTest : public DriverTest {
 protected:
  void SetUp() override {
    InstallCallbackRegistry(Platform);
    Platform.StartDriver();
    Platform.CallHook(0x10022, 1);
  }
  void TearDown() override {
    MarkListResident(Platform.Pool());
    DriverTest::TearDown();
  }
  void PutGlobal(const std::u16string &Name, const Bytes &Data) {
    Platform.Variables().Put(Name, gEfiGlobalVariableGuid, 7, Data);
  }
  // Option Number with an image of its own behind Ctrl(Number).
  void AddOption(uint16_t Number, UINT32 Attributes, DeclaredImage Image = {}, const Bytes &OptionalData = {}) {
    const Bytes File = ImagePath(static_cast<uint8_t>(Number));
    PutGlobal(OptionName(Number), BuildLoadOption(Attributes, u"option", File, OptionalData));
    if (Image.Label.empty()) Image.Label = "driver " + std::to_string(Number);
    Image.Path = File;
    Platform.Images().Declare(Image);
  }
  // Runs the Id 5 callback; the reset type when the driver reset the machine.
  std::optional<EFI_RESET_TYPE> RunCallback(EFI_STATUS *Status = nullptr) {
    try {
      const EFI_STATUS S = RegistryOf(Platform).Run(BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS,
                                                   {reinterpret_cast<VOID *>(0x1000), reinterpret_cast<VOID *>(0x2000),
                                                    reinterpret_cast<VOID *>(0x3000), reinterpret_cast<VOID *>(0x4000)});
      if (Status != nullptr) *Status = S;
      return std::nullopt;
    } catch (const BootEnded &E) {
      return E.Type;
    }
  }
  std::vector<std::string> Started() const {
    std::vector<std::string> Out;
    for (const ImageRun &R : Platform.Images().Runs()) Out.push_back(R.Label);
    return Out;
  }
  size_t Count(const std::string &Kind, const std::string &Op) const { return Platform.Log().Ops(Kind, Op).size(); }
  // Index in the trace of the first event of Kind/Op from From on, or npos.
  size_t IndexOf(const std::string &Kind, const std::string &Op, size_t From = 0) const {
    const auto &Events = Platform.Log().Events();
    for (size_t I = From; I < Events.size(); ++I) {
      if (Events[I].Kind == Kind && Events[I].Data.value("op", "") == Op) return I;
    }
    return std::string::npos;
  }
};

TEST_F(LaunchTest, ActiveOptionsStartInDriverOrderAtTplApplicationAfterTheForward) {
  AddOption(1, LOAD_OPTION_ACTIVE);
  AddOption(2, LOAD_OPTION_ACTIVE);
  AddOption(3, 0);  // inactive
  PutGlobal(u"DriverOrder", Order({2, 3, 1, 7}));
  PutGlobal(u"BootOrder", Order({1}));
  const size_t Start = Platform.Log().Events().size();
  Platform.Events().Raise(TPL_CALLBACK);  // the boot manager's TPL
  EFI_STATUS Status = EFI_ABORTED;
  EXPECT_FALSE(RunCallback(&Status));
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Platform.Events().CurrentTpl(), TPL_CALLBACK);
  Platform.Events().Restore(TPL_APPLICATION);

  EXPECT_EQ(Started(), (std::vector<std::string>{"driver 2", "driver 1"}));
  for (const ImageRun &R : Platform.Images().Runs()) EXPECT_EQ(R.Tpl, TPL_APPLICATION);
  EXPECT_EQ(Count("image", "load"), 2u);  // the inactive option is not even loaded
  // The forward comes before anything else the callback does, with all four arguments.
  ASSERT_EQ(RegistryOf(Platform).Forwards().size(), 1u);
  EXPECT_EQ(RegistryOf(Platform).Forwards()[0][3], reinterpret_cast<VOID *>(0x4000));
  EXPECT_LT(IndexOf("callback", "forward", Start), IndexOf("variable", "get", Start));
  // DriverOrder lost the entry without an option.
  EXPECT_EQ(Platform.Variables().Find(u"DriverOrder", gEfiGlobalVariableGuid)->Data, Order({2, 3, 1}));
  EXPECT_EQ(Count("connect", "disconnect"), 0u);
}

// Hook 0x10022 registers Id 5 again at every call. A registry that replaces a registration
// runs the callback once; one that keeps both runs it twice, and each run launches the
// options again (and forwards again): the driver relies on neither rule.
TEST_F(LaunchTest, ARegistryThatKeepsEveryRegistrationRunsTheLaunchOncePerRegistration) {
  AddOption(1, LOAD_OPTION_ACTIVE);
  PutGlobal(u"DriverOrder", Order({1}));
  PutGlobal(u"BootOrder", Order({1}));
  Platform.CallHook(0x10022, 1);  // the second registration
  ASSERT_EQ(RegistryOf(Platform).CountFor(BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS), 2u);
  for (const auto Rule : {CallbackRegistry::SameId::Replace, CallbackRegistry::SameId::Keep}) {
    const bool Keep = Rule == CallbackRegistry::SameId::Keep;
    SCOPED_TRACE(Keep ? "keep" : "replace");
    RegistryOf(Platform).Rule = Rule;
    const size_t RunsBefore = Started().size();
    const size_t ForwardsBefore = RegistryOf(Platform).Forwards().size();
    EFI_STATUS Status = EFI_ABORTED;
    EXPECT_FALSE(RunCallback(&Status));
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Started().size() - RunsBefore, Keep ? 2u : 1u);
    EXPECT_EQ(RegistryOf(Platform).Forwards().size() - ForwardsBefore, Keep ? 2u : 1u);
  }
  EXPECT_EQ(Platform.Variables().Find(u"DriverOrder", gEfiGlobalVariableGuid)->Data, Order({1}));
  EXPECT_TRUE(Platform.Log().OfKind("misuse").empty());
}

TEST_F(LaunchTest, TheStartedImageSeesTheOptionalDataAsItsLoadOptions) {
  AddOption(1, LOAD_OPTION_ACTIVE, {}, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
  AddOption(2, LOAD_OPTION_ACTIVE);
  PutGlobal(u"DriverOrder", Order({1, 2}));
  PutGlobal(u"BootOrder", Order({1}));
  RunCallback();
  const auto &Runs = Platform.Images().Runs();
  ASSERT_EQ(Runs.size(), 2u);
  EXPECT_EQ(Runs[0].LoadOptionsSize, 6u);
  EXPECT_EQ(Runs[0].LoadOptions, mDriverOptionList->OptionalData);
  EXPECT_EQ(Runs[0].LoadOptionBytes, (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
  EXPECT_EQ(Runs[1].LoadOptionsSize, 0u);
  EXPECT_EQ(Runs[1].LoadOptions, nullptr);
}

TEST_F(LaunchTest, TheControllersAlongThePathAreConnectedLevelByLevelBeforeLoading) {
  // PciRoot(0x0) is there; its driver creates Pci(0x1F,0x0), whose driver creates Ctrl(0x1).
  // No driver takes Ctrl(0x1): each failed connection runs Dispatch, one round of which finds
  // something to start.
  Platform.Devices().Declare("PciRoot(0x0)");
  Platform.Devices().Declare("PciRoot(0x0)/Pci(0x1F,0x0)", false);
  Platform.Devices().Declare("PciRoot(0x0)/Pci(0x1F,0x0)/Ctrl(0x1)", false, false);
  Platform.PendingDispatches = 1;
  AddOption(1, LOAD_OPTION_ACTIVE);
  PutGlobal(u"DriverOrder", Order({1}));
  PutGlobal(u"BootOrder", Order({1}));
  RunCallback();

  std::vector<std::string> Connects;
  for (const TraceEvent &E : Platform.Log().Ops("connect", "connect")) {
    EXPECT_FALSE(E.Data["recursive"].get<bool>());
    Connects.push_back(E.Data["device"].get<std::string>() + " " + StatusName(E.Data["status"].get<EFI_STATUS>()));
  }
  // The deepest handle is tried again: the walk stops only when LocateDevicePath finds the
  // same handle a second time.
  const std::string Ctrl = "PciRoot(0x0)/Pci(0x1F,0x0)/Ctrl(0x1) EFI_NOT_FOUND";
  EXPECT_EQ(Connects, (std::vector<std::string>{"PciRoot(0x0) EFI_SUCCESS", "PciRoot(0x0)/Pci(0x1F,0x0) EFI_SUCCESS", Ctrl,
                                                Ctrl, Ctrl}));
  const auto Dispatches = Platform.Log().Ops("dxe", "dispatch");
  ASSERT_EQ(Dispatches.size(), 3u);
  EXPECT_EQ(Dispatches[0].Data["status"], EFI_SUCCESS);
  EXPECT_EQ(Count("protocol", "locate_device_path"), 4u);
  EXPECT_LT(IndexOf("connect", "connect"), IndexOf("image", "load"));
  EXPECT_EQ(Started(), (std::vector<std::string>{"driver 1"}));
}

TEST_F(LaunchTest, APathNoDeviceMatchesIsStillLoaded) {
  AddOption(1, LOAD_OPTION_ACTIVE);
  PutGlobal(u"DriverOrder", Order({1}));
  PutGlobal(u"BootOrder", Order({1}));
  RunCallback();
  EXPECT_EQ(Count("protocol", "locate_device_path"), 1u);
  EXPECT_EQ(Count("connect", "connect"), 0u);
  EXPECT_EQ(Started(), (std::vector<std::string>{"driver 1"}));
}

TEST_F(LaunchTest, StartDriverOptionRefusesUnknownNumbersAndAChangedCrc) {
  AddOption(1, LOAD_OPTION_ACTIVE);
  PutGlobal(u"DriverOrder", Order({1}));
  ASSERT_EQ(CollectDriverOptions(), EFI_SUCCESS);
  EXPECT_EQ(StartDriverOption(2, mDriverOptionList->Crc32), EFI_NOT_FOUND);
  EXPECT_EQ(StartDriverOption(1, mDriverOptionList->Crc32 ^ 1), EFI_CRC_ERROR);
  EXPECT_EQ(Count("image", "load"), 0u);
  EXPECT_EQ(Count("protocol", "locate_device_path"), 0u);
  EXPECT_EQ(StartDriverOption(1, mDriverOptionList->Crc32), EFI_SUCCESS);
}

TEST_F(LaunchTest, LoadAndStartFailuresSkipTheOptionAndExitDataIsFreed) {
  DeclaredImage Refused;
  Refused.LoadStatus = EFI_SECURITY_VIOLATION;
  DeclaredImage Failing;
  Failing.StartStatus = EFI_DEVICE_ERROR;
  Failing.ExitData = u"no hardware";
  AddOption(1, LOAD_OPTION_ACTIVE, Refused);
  AddOption(2, LOAD_OPTION_ACTIVE, Failing);
  AddOption(3, LOAD_OPTION_ACTIVE);
  PutGlobal(u"DriverOrder", Order({1, 2, 3}));
  ASSERT_EQ(CollectDriverOptions(), EFI_SUCCESS);
  const size_t ImagesBefore = Platform.Handles().Handles(&gEfiLoadedImageProtocolGuid).size();
  EXPECT_EQ(StartDriverOption(1, mDriverOptionList->Crc32), EFI_SECURITY_VIOLATION);
  // The refused image got a handle; it is unloaded, never started, and its handle is gone.
  EXPECT_EQ(Count("image", "unload"), 1u);
  EXPECT_EQ(Platform.Log().Ops("image", "unload")[0].Data["status"], EFI_SUCCESS);
  EXPECT_EQ(Count("image", "start_refused"), 0u);
  EXPECT_EQ(Platform.Handles().Handles(&gEfiLoadedImageProtocolGuid).size(), ImagesBefore);
  EXPECT_EQ(StartDriverOption(2, mDriverOptionList->Next->Crc32), EFI_DEVICE_ERROR);
  PutGlobal(u"BootOrder", Order({1}));
  RunCallback();
  // Option 2 ran twice (once directly above); option 3 still ran after the failures, and the
  // refused option was unloaded again at the launch. The fixture checks no image is left loaded.
  EXPECT_EQ(Started(), (std::vector<std::string>{"driver 2", "driver 2", "driver 3"}));
  EXPECT_EQ(Count("image", "unload"), 2u);
  EXPECT_EQ(Platform.Handles().Handles(&gEfiLoadedImageProtocolGuid).size(), ImagesBefore + 1);  // driver 3's
}

struct ReconnectCase {
  const char *Name;
  UINT32 Attributes;      // of option 1; option 2 is active without reconnect
  DeclaredImage Image;        // of option 1
  bool Reconnect;
};

DeclaredImage FailsToLoad() {
  DeclaredImage S;
  S.LoadStatus = EFI_NOT_FOUND;
  return S;
}
DeclaredImage FailsToStart() {
  DeclaredImage S;
  S.StartStatus = EFI_UNSUPPORTED;
  return S;
}

const ReconnectCase kReconnectCases[] = {
    {"AStartedOptionAskingForItReconnects", LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT, {}, true},
    {"NotWhenItFailsToLoad", LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT, FailsToLoad(), false},
    {"NotWhenItFailsToStart", LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT, FailsToStart(), false},
    {"NotWhenItIsInactive", LOAD_OPTION_FORCE_RECONNECT, {}, false},
    {"NotWithoutTheAttribute", LOAD_OPTION_ACTIVE, {}, false},
};

void PrintTo(const ReconnectCase &C, std::ostream *Out) { *Out << C.Name; }

class ReconnectTest : public LaunchTest, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(ReconnectTest, EverythingIsDisconnectedThenConnectedUntilDispatchHasNothingLeft) {
  const ReconnectCase &C = GetParam();
  Platform.Devices().Declare("PciRoot(0x0)");
  // A child the root's driver created before the options ran: a reconnect destroys it with
  // the disconnection and creates it again.
  Platform.Devices().Declare("PciRoot(0x0)/Pci(0x1D,0x0)", false);
  const EFI_HANDLE Root = Platform.Devices().Find("PciRoot(0x0)")->Handle;
  ASSERT_EQ(Platform.BootServices()->ConnectController(Root, nullptr, nullptr, FALSE), EFI_SUCCESS);
  const EFI_HANDLE ChildBefore = Platform.Devices().Find("PciRoot(0x0)/Pci(0x1D,0x0)")->Handle;
  AddOption(1, C.Attributes, C.Image);
  AddOption(2, LOAD_OPTION_ACTIVE);
  PutGlobal(u"DriverOrder", Order({1, 2}));
  PutGlobal(u"BootOrder", Order({1}));
  // Two more drivers become dispatchable when connected: two rounds succeed, the third not.
  Platform.PendingDispatches = 2;
  RunCallback();
  if (!C.Reconnect) {
    EXPECT_EQ(Platform.Devices().Find("PciRoot(0x0)/Pci(0x1D,0x0)")->Handle, ChildBefore);
    EXPECT_EQ(Count("connect", "disconnect"), 0u);
    EXPECT_EQ(Count("protocol", "locate_handle_buffer"), 0u);
    return;
  }
  const size_t LastStart = [&] {
    size_t Last = 0;
    for (size_t I = 0; I < Platform.Log().Events().size(); ++I) {
      if (Platform.Log().Events()[I].Data.value("op", "") == "started") Last = I;
    }
    return Last;
  }();
  // Both options started before the first disconnection.
  EXPECT_EQ(Started().size(), 2u);
  EXPECT_GT(IndexOf("connect", "disconnect"), LastStart);
  // Every handle is disconnected once, in LocateHandleBuffer order; then three rounds of
  // connecting every handle recursively, each followed by a Dispatch.
  const auto Buffers = Platform.Log().Ops("protocol", "locate_handle_buffer");
  ASSERT_EQ(Buffers.size(), 4u);
  const size_t Handles = Buffers[0].Data["count"].get<size_t>();
  EXPECT_EQ(Count("connect", "disconnect"), Handles);
  EXPECT_FALSE(Platform.Handles().IsHandle(ChildBefore));
  EXPECT_TRUE(Platform.Devices().Exists("PciRoot(0x0)/Pci(0x1D,0x0)"));
  std::vector<std::string> Drivers;
  for (const TraceEvent &E : Platform.Log().Ops("device", "driver")) Drivers.push_back(E.Text);
  ASSERT_GE(Drivers.size(), 4u);  // the first is the set-up's connection
  EXPECT_EQ(Drivers[1], "the driver of PciRoot(0x0) destroys PciRoot(0x0)/Pci(0x1D,0x0)");
  EXPECT_EQ(Drivers[2], "the driver of PciRoot(0x0) stops");
  EXPECT_EQ(Drivers[3], "the driver of PciRoot(0x0) creates PciRoot(0x0)/Pci(0x1D,0x0)");
  EXPECT_TRUE(Platform.Log().OfKind("misuse").empty());  // handles gone by then are refused, not misused
  size_t Recursive = 0;
  for (const TraceEvent &E : Platform.Log().Ops("connect", "connect")) Recursive += E.Data["recursive"].get<bool>();
  size_t Expected = 0;
  for (size_t I = 1; I < Buffers.size(); ++I) Expected += Buffers[I].Data["count"].get<size_t>();
  EXPECT_EQ(Recursive, Expected);
  const auto Dispatches = Platform.Log().Ops("dxe", "dispatch");
  ASSERT_EQ(Dispatches.size(), 3u);
  EXPECT_EQ(Dispatches[2].Data["status"], EFI_NOT_FOUND);
  EXPECT_EQ(Platform.PendingDispatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReconnectTest, ::testing::ValuesIn(kReconnectCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

struct BootOrderCase {
  const char *Name;
  std::vector<ImageEffect> Effects;  // of the one started driver
  bool Reset;
};

const BootOrderCase kBootOrderCases[] = {
    {"UnchangedMeansNoReset", {}, false},
    {"RewrittenWithTheSameBytesMeansNoReset", {SetGlobal(u"BootOrder", Order({1, 2}))}, false},
    {"AnAppendedEntryResets", {SetGlobal(u"BootOrder", Order({1, 2, 3}))}, true},
    {"ReorderedResets", {SetGlobal(u"BootOrder", Order({2, 1}))}, true},
    {"DeletedResets", {DeleteGlobal(u"BootOrder")}, true},
};

void PrintTo(const BootOrderCase &C, std::ostream *Out) { *Out << C.Name; }

class BootOrderTest : public LaunchTest, public ::testing::WithParamInterface<BootOrderCase> {};

TEST_P(BootOrderTest, AChangedBootOrderRestartsTheMachineWarm) {
  const BootOrderCase &C = GetParam();
  DeclaredImage Image;
  Image.Effects = C.Effects;
  AddOption(1, LOAD_OPTION_ACTIVE, Image);
  PutGlobal(u"DriverOrder", Order({1}));
  PutGlobal(u"BootOrder", Order({1, 2}));
  EFI_STATUS Status = EFI_ABORTED;
  const auto Reset = RunCallback(&Status);
  EXPECT_EQ(Started().size(), 1u);
  if (C.Reset) {
    ASSERT_TRUE(Reset);
    EXPECT_EQ(*Reset, EfiResetWarm);
    EXPECT_EQ(Platform.Log().Ops("reset", "reset")[0].Data["status"], EFI_SUCCESS);
  } else {
    EXPECT_FALSE(Reset);
    EXPECT_EQ(Status, EFI_SUCCESS);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BootOrderTest, ::testing::ValuesIn(kBootOrderCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(LaunchTest, WithoutDriverOrderOrBootOrderNothingIsLaunched) {
  AddOption(1, LOAD_OPTION_ACTIVE);
  EFI_STATUS Status = EFI_ABORTED;
  // No DriverOrder: nothing is even collected.
  EXPECT_FALSE(RunCallback(&Status));
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Count("variable", "get_next"), 0u);
  // DriverOrder but no BootOrder: collected, not launched, no reset.
  PutGlobal(u"DriverOrder", Order({1}));
  EXPECT_FALSE(RunCallback(&Status));
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Listed(), (Numbers{1}));
  EXPECT_EQ(Count("image", "load"), 0u);
  EXPECT_EQ(Count("reset", "reset"), 0u);
  EXPECT_EQ(RegistryOf(Platform).Forwards().size(), 2u);
}

TEST_F(LaunchTest, EachRunCollectsAgainAndLaunchesAgain) {
  AddOption(1, LOAD_OPTION_ACTIVE);
  PutGlobal(u"DriverOrder", Order({1, 2}));
  PutGlobal(u"BootOrder", Order({1}));
  RunCallback();
  AddOption(2, LOAD_OPTION_ACTIVE);
  PutGlobal(u"DriverOrder", Order({1, 2}));
  RunCallback();
  EXPECT_EQ(Started(), (std::vector<std::string>{"driver 1", "driver 1", "driver 2"}));
}

// Every allocation of one callback run fails in turn, each time in a fresh driver (a forked
// boot). Whatever fails, the pool holds only the option records, the options that started
// are a subsequence of the full run's, and a reset happens only when BootOrder could not be read
// again after the launch.
TEST(LaunchFailureTest, EveryFailedAllocationEndsInAnOutcomeOfTheCallback) {
  Scenario S;
  S.Boots.resize(1);
  for (uint16_t N : {1, 2}) {
    S.InitialVariables.Put(OptionName(N), gEfiGlobalVariableGuid, 7,
                           BuildLoadOption(LOAD_OPTION_ACTIVE, u"opt", ImagePath(static_cast<uint8_t>(N)), {7, 7}));
  }
  S.InitialVariables.Put(u"DriverOrder", gEfiGlobalVariableGuid, 7, Order({2, 1}));
  S.InitialVariables.Put(u"BootOrder", gEfiGlobalVariableGuid, 7, Order({1}));
  bool SawReset = false, SawNothingStarted = false;
  for (uint64_t Failing = 1;; ++Failing) {
    SCOPED_TRACE("failing allocation " + std::to_string(Failing));
    const BootOutcome Out = RunBootInChild(S.Boots[0], S.InitialVariables, [Failing](Platform &P, const ScenarioBoot &) {
      for (uint16_t N : {1, 2}) P.Images().Declare({"driver " + std::to_string(N), ImagePath(static_cast<uint8_t>(N))});
      InstallCallbackRegistry(P);
      P.StartDriver();
      P.CallHook(0x10022, 1);
      const uint64_t Before = P.Pool().Allocations();
      P.Pool().FailNth(Failing);
      struct Mark {
        Platform &P;
        uint64_t Before;
        ~Mark() {
          MarkListResident(P.Pool());
          const std::string Text = std::to_string(P.Pool().Allocations() - Before);
          P.Variables().Put(u"Allocations", gPlatformVariableGuid, 0, Bytes(Text.begin(), Text.end()));
        }
      } Marker{P, Before};
      RegistryOf(P).Run(BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS, {});
    });
    ASSERT_FALSE(Out.Crashed) << Out.End;
    ExpectCleanBoot(Out);
    EXPECT_EQ(Out.PoolOutstanding, 0u);
    std::vector<std::string> Started;
    for (const TraceEvent &E : Out.Events) {
      if (E.Kind == "image" && E.Data.value("op", "") == "start") Started.push_back(E.Data["label"]);
    }
    const std::vector<std::string> Full = {"driver 2", "driver 1"};
    // Options whose records could not be built are skipped: what started is a subsequence.
    bool Subsequence = true;
    auto Next = Full.begin();
    for (const std::string &Label : Started) {
      Next = std::find(Next, Full.end(), Label);
      if (Next == Full.end()) {
        Subsequence = false;
        break;
      }
      ++Next;
    }
    EXPECT_TRUE(Subsequence) << Started.size() << " started";
    if (Out.Reset) {
      // Only an unreadable BootOrder after the launch resets here: the last failed allocation
      // comes after the last started image.
      SawReset = true;
      EXPECT_EQ(Started, Full);
      size_t LastFailure = 0, LastStarted = 0;
      for (size_t I = 0; I < Out.Events.size(); ++I) {
        const TraceEvent &E = Out.Events[I];
        if (E.Kind == "pool" && E.Data.value("op", "") == "allocate" && E.Data["status"] != EFI_SUCCESS) LastFailure = I;
        if (E.Kind == "image" && E.Data.value("op", "") == "started") LastStarted = I;
      }
      EXPECT_GT(LastFailure, LastStarted);
    }
    SawNothingStarted |= Started.empty();
    const Variable *Count = Out.VariablesAfter.Find(u"Allocations", gPlatformVariableGuid);
    ASSERT_NE(Count, nullptr);
    if (std::stoull(std::string(Count->Data.begin(), Count->Data.end())) < Failing) {
      EXPECT_EQ(Started, Full);  // this run hit no failure
      EXPECT_FALSE(Out.Reset);
      break;
    }
  }
  EXPECT_TRUE(SawReset);
  EXPECT_TRUE(SawNothingStarted);
}

}  // namespace
}  // namespace sim::testing
