// The connect lists: one row connected level by level through the device tree, the lists
// themselves, and which handler connects what on and off the fast path.
#include "connect_policy/connect_lists.h"
#include "lib/firmware_helpers.h"
#include "platform_guids.h"
#include "sim/trace/device_path_printer.h"
#include "sim/siblings/platform_state_fake.h"
#include "sim/scenario/scenario.h"
#include "tests/driver/connect_policy/fast_path_platform.h"

namespace sim::testing {
namespace {

// One node of the simulated device tree. With Present false the handle is missing until connecting
// its parent creates it; with Driver false, connecting the device creates no children.
struct Device {
  std::string Path;
  bool Present = true;
  bool Driver = true;
};

// Turns trace events into short strings, so that a test can compare whole connection sequences in
// one expectation.
class ConnectListsTest : public FastPathPlatformTest {
 public:
  void Declare(const std::vector<Device> &Devices) {
    for (const Device &D : Devices) Platform.Devices().Declare(D.Path, D.Present, D.Driver);
  }
  // Every row of List as a present device.
  void DeclareAll(const CONNECT_PATH_ENTRY *List) {
    // A row with a null Text ends a list.
    for (; List->Text != nullptr; ++List) Platform.Devices().Declare(Utf16ToString(List->Text));
  }
  // "device [+remaining] R|N" of every ConnectController call, in order.
  std::vector<std::string> Connections() const {
    // Connecting Pci(0x1D,0x6) on the way to a child gives "PciRoot(0x0)/Pci(0x1D,0x6)
    // +Pci(0x0,0x0) N". A call without a remaining path has no "+" part.
    std::vector<std::string> Out;
    for (const TraceEvent &E : Platform.Log().Ops("connect", "connect")) {
      const std::string Remaining = E.Data["remaining_path"];
      Out.push_back(E.Data["device"].get<std::string>() + (Remaining.empty() ? "" : " +" + Remaining) +
                    (E.Data["recursive"].get<bool>() ? " R" : " N"));
    }
    return Out;
  }
  // What a list connects when every device on it exists: each row once, with its flag.
  static std::vector<std::string> WholeRows(const CONNECT_PATH_ENTRY *List) {
    // The text goes through path bytes and back because the lists and the trace spell paths
    // differently: "PciRoot(0)/Pci(0x14,3)" becomes "PciRoot(0x0)/Pci(0x14,0x3)". The flag is
    // taken from the low byte of Recursive.
    std::vector<std::string> Out;
    for (; List->Text != nullptr; ++List) {
      Out.push_back(DevicePathToText(PathBytes(Utf16ToString(List->Text))) + ((List->Recursive & 0xFF) ? " R" : " N"));
    }
    return Out;
  }
  // Counts lookups whether or not they succeeded, which lets tests tell a kept protocol pointer
  // from a repeated search.
  size_t Located(const EFI_GUID &Guid) const {
    size_t N = 0;
    for (const TraceEvent &E : Platform.Log().Ops("protocol", "locate")) N += E.Data["guid"] == GuidName(Guid) ? 1 : 0;
    return N;
  }
  // Signals the event group through a scenario step, the same way a scenario file would.
  void SignalConnectGroup() {
    ScenarioStep Signal;
    Signal.What = ScenarioStep::Kind::Signal;
    Signal.Guid = gPlatformConnectEventGroupGuid;
    RunStep(Platform, Signal);
  }
};

// Refused lists texts that the fake converter turns down; it is defaulted because most rows
// convert.
struct RowCase {
  const char *Name;
  std::vector<Device> Devices;
  std::vector<CONNECT_PATH_ENTRY> List;
  std::vector<std::string> Expected;
  std::vector<std::u16string> Refused = {};
};
// GoogleTest calls this to show a parameter; without it a failing case would print as raw bytes.
void PrintTo(const RowCase &C, std::ostream *Os) { *Os << C.Name; }

class ConnectRowTest : public ConnectListsTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(ConnectRowTest, ConnectsOneLevelPerPass) {
  const RowCase &C = GetParam();
  Declare(C.Devices);
  for (const auto &T : C.Refused) FromText->Refused.insert(T);
  std::vector<CONNECT_PATH_ENTRY> List = C.List;
  // The cases leave out the terminator, so it is added here. EmptyList therefore hands over a list
  // holding nothing but the terminator.
  List.push_back({nullptr, 0});
  ConnectDevicePathTextList(List.data());
  EXPECT_EQ(Connections(), C.Expected);
}

// Each pass connects the deepest handle that exists. While part of the path remains, that call is
// not recursive; the row's own flag applies once the whole path is there. In TwoLevelsCreated the
// first two passes each create the next level and the third connects the target with R. If a pass
// creates nothing, the same handle is tried once more and the row ends, hence the doubled line in
// ChildNeverCreated. RecursiveIsTheLowByte passes 0x100, whose low byte is 0 and gives N, and
// 0x201, which gives R.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectRowTest,
    ::testing::Values(
        RowCase{"WholePathPresent", {{"PciRoot(0x0)/Pci(0x14,0x3)"}}, {{u"PciRoot(0)/Pci(0x14,3)", 0}},
                {"PciRoot(0x0)/Pci(0x14,0x3) N"}},
        RowCase{"ChildCreatedOnConnect",
                {{"PciRoot(0x0)/Pci(0x1D,0x6)/Pci(0x0,0x0)", false}},
                {{u"PciRoot(0)/Pci(0x1D,6)/Pci(0,0)", 1}},
                {"PciRoot(0x0)/Pci(0x1D,0x6) +Pci(0x0,0x0) N", "PciRoot(0x0)/Pci(0x1D,0x6)/Pci(0x0,0x0) R"}},
        RowCase{"TwoLevelsCreated",
                {{"PciRoot(0x0)/Pci(0x1D,0x6)", false}, {"PciRoot(0x0)/Pci(0x1D,0x6)/Pci(0x0,0x0)", false}},
                {{u"PciRoot(0)/Pci(0x1D,6)/Pci(0,0)", 1}},
                {"PciRoot(0x0) +Pci(0x1D,0x6)/Pci(0x0,0x0) N", "PciRoot(0x0)/Pci(0x1D,0x6) +Pci(0x0,0x0) N",
                 "PciRoot(0x0)/Pci(0x1D,0x6)/Pci(0x0,0x0) R"}},
        RowCase{"ChildNeverCreated", {{"PciRoot(0x0)/Pci(0x1B,0x0)"}}, {{u"PciRoot(0x0)/Pci(0x1b,0x0)/Pci(0x0,0x0)", 1}},
                {"PciRoot(0x0)/Pci(0x1B,0x0) +Pci(0x0,0x0) N", "PciRoot(0x0)/Pci(0x1B,0x0) +Pci(0x0,0x0) N"}},
        RowCase{"NoHandleOnThePath", {}, {{u"PciRoot(0x0)/Pci(0x14,0x0)", 1}}, {}},
        RowCase{"NoDriverAndNothingToDispatch",
                {{"PciRoot(0x0)/Pci(0x1D,0x6)", true, false}, {"PciRoot(0x0)/Pci(0x1D,0x6)/Pci(0x0,0x0)", false}},
                {{u"PciRoot(0)/Pci(0x1D,6)/Pci(0,0)", 1}},
                {"PciRoot(0x0)/Pci(0x1D,0x6) +Pci(0x0,0x0) N", "PciRoot(0x0)/Pci(0x1D,0x6) +Pci(0x0,0x0) N"}},
        RowCase{"TextThatDoesNotConvertIsSkipped",
                {{"PciRoot(0x0)/Pci(0x14,0x3)"}, {"PciRoot(0x0)/Pci(0x14,0x0)"}},
                {{u"PciRoot(0)/Pci(0x14,3)", 0}, {u"PciRoot(0x0)/Pci(0x14,0x0)", 1}},
                {"PciRoot(0x0)/Pci(0x14,0x0) R"},
                {u"PciRoot(0)/Pci(0x14,3)"}},
        RowCase{"RecursiveIsTheLowByte",
                {{"PciRoot(0x0)/Pci(0x14,0x3)"}},
                {{u"PciRoot(0)/Pci(0x14,3)", 0x100}, {u"PciRoot(0)/Pci(0x14,3)", 0x201}},
                {"PciRoot(0x0)/Pci(0x14,0x3) N", "PciRoot(0x0)/Pci(0x14,0x3) R"}},
        RowCase{"EmptyList", {{"PciRoot(0x0)/Pci(0x14,0x3)"}}, {}, {}}));

// The list has three rows and each one looks for the protocol again, so a failed lookup is not
// remembered and a protocol installed later could still be found.
TEST_F(ConnectListsTest, WithoutTheTextProtocolEveryRowTriesAgainAndNothingIsConnected) {
  DeclareAll(mConnectList10021);
  Uninstall(gEfiDevicePathFromTextProtocolGuid);
  ConnectDevicePathTextList(mConnectList10021);
  EXPECT_EQ(Located(gEfiDevicePathFromTextProtocolGuid), 3u);
  EXPECT_TRUE(Connections().empty());
}

// Two rows connected in two calls make four connections, all served by the pointer found first.
TEST_F(ConnectListsTest, TheTextProtocolIsLocatedOnceAndKept) {
  DeclareAll(mConnectList10011);
  ConnectDevicePathTextList(mConnectList10011);
  ConnectDevicePathTextList(mConnectList10011);
  EXPECT_EQ(Located(gEfiDevicePathFromTextProtocolGuid), 1u);
  EXPECT_EQ(Connections().size(), 4u);
}

// Both conditions are checked before the text protocol is looked up, which is why the lookup count
// stays 0.
TEST_F(ConnectListsTest, WithoutDxeServicesOrAListNothingIsProcessed) {
  DeclareAll(mConnectList10011);
  ConnectDevicePathTextList(nullptr);
  Platform.RemoveConfigurationTable(gEfiDxeServicesTableGuid);
  ConnectDevicePathTextList(mConnectList10011);
  EXPECT_EQ(Located(gEfiDevicePathFromTextProtocolGuid), 0u);
  EXPECT_TRUE(Connections().empty());
  EXPECT_NE(gDS, nullptr);  // a missing table does not erase the one found before
}

// The three lists, row by row, as the platform gives them.
TEST_F(ConnectListsTest, TheListsHoldTheirRowsExactly) {
  // Compares the raw text and the full flag value, where WholeRows would hide a changed spelling
  // or a changed high byte.
  const auto Rows = [](const CONNECT_PATH_ENTRY *List) {
    std::vector<std::pair<std::string, UINTN>> Out;
    for (; List->Text != nullptr; ++List) Out.push_back({Utf16ToString(List->Text), List->Recursive});
    return Out;
  };
  using R = std::vector<std::pair<std::string, UINTN>>;
  EXPECT_EQ(Rows(mConnectList10011), (R{{"PciRoot(0)/Pci(0x1D,6)/Pci(0,0)", 1}, {"PciRoot(0)/Pci(0x14,3)", 0}}));
  EXPECT_EQ(Rows(mConnectList10021), (R{{"PciRoot(0x0)/Pci(0x17,0x0)", 1},
                                        {"PciRoot(0x0)/Pci(0x1d,0x0)/Pci(0x0,0x0)", 1},
                                        {"PciRoot(0x0)/Pci(0x1b,0x0)/Pci(0x0,0x0)", 1}}));
  R Expected10029 = {{"PciRoot(0x0)/Pci(0x14,0x0)", 1},  {"PciRoot(0x0)/Pci(0x01,0x00)", 1},
                     {"PciRoot(0x0)/Pci(0x02,0x00)", 1}, {"PciRoot(0x0)/Pci(0x03,0x00)", 1},
                     {"PciRoot(0x0)/Pci(0x17,0x0)", 0}};
  // These 15 functions follow the five rows above, all with flag 1, for 20 rows in total. Their
  // order matters, since the vectors are compared element by element.
  for (const char *Fn : {"1C,0x0", "1C,0x1", "1C,0x2", "1C,0x3", "1C,0x4", "1C,0x5", "1C,0x6", "1C,0x7", "1D,0x0",
                         "1D,0x1", "1D,0x2", "1D,0x3", "1A,0x0", "14,0x5", "16,0x2"}) {
    Expected10029.push_back({std::string("PciRoot(0x0)/Pci(0x") + Fn + ")", 1});
  }
  EXPECT_EQ(Rows(mConnectList10029), Expected10029);
}

// With the devices of all three lists present, a row connects in one call with nothing remaining,
// so the result of a hook can be compared with WholeRows.
class ConnectHandlersTest : public ConnectListsTest {
 public:
  void SetUp() override {
    ConnectListsTest::SetUp();
    DeclareAll(mConnectList10011);
    DeclareAll(mConnectList10021);
    DeclareAll(mConnectList10029);
  }
  std::vector<std::string> ConnectionsOf(UINT32 HookId, UINT32 Phase) {
    // Clearing the log first limits the result to this hook call and drops what StartDriver or
    // earlier calls recorded.
    Platform.Log().Clear();
    Platform.CallHook(HookId, Phase);
    return Connections();
  }
  std::vector<std::string> ConnectionsOfTheSignal() {
    Platform.Log().Clear();
    SignalConnectGroup();
    return Connections();
  }
  // Searches the log since it was last cleared, so after ConnectionsOfTheSignal it speaks for that
  // one signal.
  bool PlatformStateAsked() const {
    for (const TraceEvent &E : Platform.Log().Ops("protocol", "locate_handle_buffer")) {
      if (E.Text.find("gPlatformStateProtocolGuid") != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(ConnectHandlersTest, OffTheFastPathEachHookConnectsItsListAndTheSignalNothing) {
  // The full-configuration boot mode is what takes the driver off the fast path. The platform
  // state of 1 would make the signal connect on the fast path, so the empty result below comes
  // from the path and not from the state.
  BootMode(BOOT_WITH_FULL_CONFIGURATION);
  InstallPlatformState(Platform, gPlatformStateKindCGuid, {1});
  Platform.StartDriver();
  EXPECT_EQ(ConnectionsOf(0x10011, 1), WholeRows(mConnectList10011));
  EXPECT_EQ(ConnectionsOf(0x10021, 1), WholeRows(mConnectList10021));
  // This hook does its work in phase 2, while the other two do theirs in phase 1.
  EXPECT_EQ(ConnectionsOf(0x10029, 2), WholeRows(mConnectList10029));
  // The same device from two lists with two flags.
  EXPECT_EQ(WholeRows(mConnectList10021)[0], "PciRoot(0x0)/Pci(0x17,0x0) R");
  EXPECT_EQ(WholeRows(mConnectList10029)[4], "PciRoot(0x0)/Pci(0x17,0x0) N");
  EXPECT_TRUE(ConnectionsOfTheSignal().empty());
  EXPECT_FALSE(PlatformStateAsked());
  // The other phases connect nothing.
  EXPECT_TRUE(ConnectionsOf(0x10011, 2).empty());
  EXPECT_TRUE(ConnectionsOf(0x10029, 1).empty());
}

TEST_F(ConnectHandlersTest, OnTheFastPathOnlyTheSignalConnectsWhenThePlatformStateAsks) {
  // With both states at 0 the signal asks for the platform state but connects nothing.
  InstallPlatformState(Platform, gPlatformStateKindAGuid, {0});
  PlatformStateFake &C = InstallPlatformState(Platform, gPlatformStateKindCGuid, {0});
  Platform.StartDriver();
  EXPECT_TRUE(ConnectionsOf(0x10011, 1).empty());
  EXPECT_TRUE(ConnectionsOf(0x10021, 1).empty());
  EXPECT_TRUE(ConnectionsOf(0x10029, 2).empty());
  EXPECT_TRUE(ConnectionsOfTheSignal().empty());
  EXPECT_TRUE(PlatformStateAsked());

  // The state changes after the driver has started, and the next signal sees it, so it is asked
  // for at each signal and not kept.
  C.States = {1};
  // The signal connects list 10011 and then 10029. The rows of 10021 are left out.
  std::vector<std::string> Expected = WholeRows(mConnectList10011);
  for (const std::string &Row : WholeRows(mConnectList10029)) Expected.push_back(Row);
  const std::vector<std::string> Connected = ConnectionsOfTheSignal();
  EXPECT_EQ(Connected, Expected);
  EXPECT_EQ(Connected.front(), "PciRoot(0x0)/Pci(0x1D,0x6)/Pci(0x0,0x0) R");
  EXPECT_EQ(Connected.back(), "PciRoot(0x0)/Pci(0x16,0x2) R");
  // Every service the notify called was within its TPL limit (the fixture fails on a misuse).
  EXPECT_EQ(Platform.Log().Ops("notify", "notify").front().Data["tpl"], TPL_CALLBACK);
}

}  // namespace
}  // namespace sim::testing
