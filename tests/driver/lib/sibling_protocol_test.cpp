// Every sibling protocol the driver calls counts as absent when it is installed with a NULL
// interface or with a NULL member the driver is about to call: the driver takes its "absent"
// branch instead of calling through NULL. One table: each sibling with what the driver does
// with it, tried whole (the "present" branch, so the act is known to reach the sibling), with a
// NULL interface, and with each member it calls set to NULL. The POST message service of the
// Thunderbolt sync is in that sync's failure table (it needs a changed controller).
#include <functional>
#include <string>
#include <vector>

#include "boot_manager_callback.h"
#include "boot_option_service.h"
#include "connect_policy/connect_lists.h"
#include "connect_policy/fast_boot_policy.h"
#include "cpu_ratio/cpu_boot_ratio.h"
#include "ec_access.h"
#include "lib/firmware_helpers.h"
#include "nic_check/network_card_check.h"
#include "platform_data.h"
#include "progress_message.h"
#include "sim/siblings/boot_option_service_fake.h"
#include "sim/siblings/callback_registry.h"
#include "sim/siblings/ec_access_fake.h"
#include "sim/siblings/mp_services_fake.h"
#include "sim/siblings/pcd_fake.h"
#include "sim/siblings/platform_data_fake.h"
#include "sim/siblings/post_message_fake.h"
#include "sim/siblings/progress_message_fake.h"
#include "tests/driver/connect_policy/fast_path_platform.h"
#include "thunderbolt/tbt_progress.h"
#include "uefi/device_path_from_text.h"
#include "uefi/mp_services.h"
#include "uefi/pcd_protocol.h"
#include "wol/wol_boot_option.h"

namespace sim::testing {
namespace {

class SiblingTest;

struct Sibling {
  const char *Name;
  const EFI_GUID *Guid;
  // Members the driver calls: their names, and how to set each to NULL in an interface.
  std::vector<std::pair<const char *, std::function<void(VOID *)>>> Members;
  // Sets up what the act needs, the sibling installed as a test would install it, then takes the
  // sibling away again; returns its interface.
  std::function<VOID *(SiblingTest &)> Make;
  // Runs the driver code that calls the sibling; TRUE when the driver took its "absent" branch.
  std::function<bool(SiblingTest &)> ActAbsent;
};

template <typename Protocol, typename Member>
std::pair<const char *, std::function<void(VOID *)>> Null(const char *Name, Member Protocol::*M) {
  return {Name, [M](VOID *Interface) { static_cast<Protocol *>(Interface)->*M = nullptr; }};
}

class SiblingTest : public FastPathPlatformTest {
 public:
  // The sibling in Guid's place: an installation of Interface (NULL for a NULL interface).
  void Reinstall(const EFI_GUID &Guid, VOID *Interface) {
    Uninstall(Guid);
    Platform.InstallProtocol(Guid, Interface, "sibling under test");
  }
  void Arm() {
    mNetworkCardCheckArmed = TRUE;
    mNetworkCardCheckEnabled = TRUE;
    mNetworkCardCheckPending = TRUE;
  }
  size_t Count(const std::string &Kind, const std::string &Op) const { return Platform.Log().Ops(Kind, Op).size(); }
  // The three siblings of the boot ratio installed, a ratio to write, a processor that takes it.
  void CpuRatioPlatform() {
    Platform.Bus().SetProcessorCount(2);
    Platform.Bus().SetCpuid(1, {0, 0, 1u << 7, 0});
    Platform.Make<EcAccessFake>().Install(Platform);
    Platform.Make<MpServicesFake>().Install(Platform);
    PlatformDataFake &Data = Platform.Make<PlatformDataFake>(Platform);
    Data.PutU8(PLATFORM_DATA_BOOT_RATIO1_OFFSET, 0x18);
    Data.Install();
  }
  VOID *Take(const EFI_GUID &Guid) {
    const auto Handles = Platform.Handles().Handles(&Guid);
    EXPECT_EQ(Handles.size(), 1u);
    VOID *Interface = nullptr;
    Platform.Handles().HandleProtocol(Handles.at(0), Guid, &Interface);
    Uninstall(Guid);
    return Interface;
  }
};

const std::vector<Sibling> &Siblings() {
  static const std::vector<Sibling> All = {
      {"BootManagerCallbackRegistry", &gBootManagerCallbackProtocolGuid,
       {Null("RegisterCallback", &BOOT_MANAGER_CALLBACK_PROTOCOL::RegisterCallback),
        Null("ForwardCallback", &BOOT_MANAGER_CALLBACK_PROTOCOL::ForwardCallback)},
       [](SiblingTest &T) -> VOID * { return RegistryOf(T.Platform).Interface(); },
       [](SiblingTest &T) {
         // Id 6 at start-up, Id 5 at hook 0x10022.
         T.Platform.StartDriver();
         T.Platform.CallHook(0x10022, 1);
         return RegistryOf(T.Platform).CountFor(BOOT_MANAGER_CALLBACK_ID_MEMORY_TYPE) == 0 &&
                RegistryOf(T.Platform).CountFor(BOOT_MANAGER_CALLBACK_ID_DRIVER_OPTIONS) == 0;
       }},
      {"ProgressMessage", &gProgressMessageProtocolGuid,
       {Null("ShowMessage", &PROGRESS_MESSAGE_PROTOCOL::ShowMessage),
        Null("PrepareMessage", &PROGRESS_MESSAGE_PROTOCOL::PrepareMessage)},
       [](SiblingTest &T) {
         T.Platform.Make<ProgressMessageFake>(T.Platform).Install();
         return T.Take(gProgressMessageProtocolGuid);
       },
       [](SiblingTest &T) {
         TbtShowProgress();
         return !T.Platform.Screen().Lines().empty();  // the notice went to the console instead
       }},
      {"Pcd", &gPcdProtocolGuid, {Null("GetBool", &PCD_PROTOCOL::GetBool)},
       [](SiblingTest &T) {
         // A rejected card with status bit C set: PCD 270 lets the boot go on without the message.
         InstallPcd(T.Platform).Bools[270] = TRUE;
         InstallPlatformData(T.Platform);
         InstallPostMessage(T.Platform);
         T.C(0x01);
         T.Arm();
         return T.Take(gPcdProtocolGuid);
       },
       [](SiblingTest &T) {
         EXPECT_EQ(CheckNetworkCardAuthorization(0x10038, 1, nullptr, 0), EFI_SUCCESS);
         return T.Count("sibling", "post_message") == 1;  // no PCD counts as FALSE: the message
       }},
      {"PlatformDataOfTheNetworkCardCheck", &gPlatformDataProtocolGuid, {Null("Data", &PLATFORM_DATA_PROTOCOL::Data)},
       [](SiblingTest &T) {
         InstallPlatformData(T.Platform).PutU32(0x808, 1);  // the card is accepted
         T.Arm();
         return T.Take(gPlatformDataProtocolGuid);
       },
       [](SiblingTest &) {
         return CheckNetworkCardAuthorization(0x10038, 1, nullptr, 0) == EFI_NOT_FOUND && mNetworkCardCheckPending;
       }},
      {"EcAccess", &gEcAccessProtocolGuid, {Null("ReadRegister", &EC_ACCESS_PROTOCOL::ReadRegister)},
       [](SiblingTest &T) {
         T.CpuRatioPlatform();
         return T.Take(gEcAccessProtocolGuid);
       },
       [](SiblingTest &T) {
         CpuBootRatioHook(0x10037, 1, nullptr, 0);
         return T.Count("hw", "msr_write") == 0;
       }},
      {"MpServices", &gEfiMpServiceProtocolGuid, {Null("StartupAllAPs", &EFI_MP_SERVICES_PROTOCOL::StartupAllAPs)},
       [](SiblingTest &T) {
         T.CpuRatioPlatform();
         return T.Take(gEfiMpServiceProtocolGuid);
       },
       [](SiblingTest &T) {
         CpuBootRatioHook(0x10037, 1, nullptr, 0);
         return T.Count("hw", "msr_write") == 0;
       }},
      {"PlatformDataOfTheBootRatio", &gPlatformDataProtocolGuid, {Null("Data", &PLATFORM_DATA_PROTOCOL::Data)},
       [](SiblingTest &T) {
         T.CpuRatioPlatform();
         return T.Take(gPlatformDataProtocolGuid);
       },
       [](SiblingTest &T) {
         CpuBootRatioHook(0x10037, 1, nullptr, 0);
         return T.Count("hw", "msr_write") == 0;
       }},
      {"WmaSupport", &gWmaSupportProtocolGuid, {Null("WmaRequest", &WMA_SUPPORT_PROTOCOL::WmaRequest)},
       [](SiblingTest &T) { return T.Take(gWmaSupportProtocolGuid); },
       [](SiblingTest &) { return IsFullConnectRequired() == TRUE; }},
      {"BootOptionService", &gBootOptionServiceProtocolGuid, {Null("Word2", &BOOT_OPTION_SERVICE_PROTOCOL::Word2)},
       [](SiblingTest &T) {
         T.BootMode(BOOT_WITH_FULL_CONFIGURATION);
         T.C(0x04);  // Wake-on-LAN enabled
         T.Platform.Make<BootOptionServiceFake>().Install(T.Platform);
         return T.Take(gBootOptionServiceProtocolGuid);
       },
       [](SiblingTest &T) {
         // Absent: the hook fails and touches no variable.
         return WolBootOptionHook(0x10030, 1, nullptr, 0) == EFI_NOT_FOUND && T.Count("variable", "set") == 0;
       }},
      {"DevicePathFromText", &gEfiDevicePathFromTextProtocolGuid,
       {Null("ConvertTextToDevicePath", &EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL::ConvertTextToDevicePath)},
       [](SiblingTest &T) { return T.Take(gEfiDevicePathFromTextProtocolGuid); },
       [](SiblingTest &T) {
         const Bytes WindowsBootManager = PathBytes(kWindowsBootManagerOnDisk);
         ConnectDevicePathTextList(mConnectList10011);
         const BOOLEAN Matched =
             IsWindowsBootManagerPath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(WindowsBootManager.data()));
         return T.Count("protocol", "locate_device_path") == 0 && !Matched;
       }},
  };
  return All;
}

struct SiblingCase {
  const Sibling *Of;
  int Member;  // -2: whole, -1: NULL interface, else the index of the member set to NULL
  std::string Name;
};

std::vector<SiblingCase> AllCases() {
  std::vector<SiblingCase> Out;
  for (const Sibling &S : Siblings()) {
    Out.push_back({&S, -2, std::string(S.Name) + "_Whole"});
    Out.push_back({&S, -1, std::string(S.Name) + "_NullInterface"});
    for (size_t I = 0; I < S.Members.size(); ++I) {
      Out.push_back({&S, static_cast<int>(I), std::string(S.Name) + "_Null" + S.Members[I].first});
    }
  }
  return Out;
}

void PrintTo(const SiblingCase &C, std::ostream *Out) { *Out << C.Name; }

class SiblingAbsenceTest : public SiblingTest, public ::testing::WithParamInterface<SiblingCase> {};

TEST_P(SiblingAbsenceTest, ANullInterfaceOrMemberCountsAsAbsent) {
  const SiblingCase &C = GetParam();
  VOID *Interface = C.Of->Make(*this);
  ASSERT_NE(Interface, nullptr);
  // Installed again first: installing an uninstalled interface gives it back its bytes.
  Reinstall(*C.Of->Guid, C.Member == -1 ? nullptr : Interface);
  if (C.Member >= 0) C.Of->Members[static_cast<size_t>(C.Member)].second(Interface);
  Platform.Log().Clear();
  EXPECT_EQ(C.Of->ActAbsent(*this), C.Member != -2);
}

INSTANTIATE_TEST_SUITE_P(Siblings, SiblingAbsenceTest, ::testing::ValuesIn(AllCases()),
                         [](const auto &Info) { return Info.param.Name; });

}  // namespace
}  // namespace sim::testing
