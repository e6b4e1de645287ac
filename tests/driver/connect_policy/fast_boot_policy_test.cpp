// The fast-boot decision over its inputs, the WMA requests, the flags it keeps and the
// Windows Boot Manager test on the first BootOrder entry.
#include <algorithm>
#include <functional>
#include <optional>

#include "connect_policy/fast_boot_policy.h"
#include "lib/firmware_helpers.h"
#include "tests/driver/connect_policy/fast_path_platform.h"
#include "uefi/legacy_bios.h"

namespace sim::testing {
namespace {

using Request = WmaSupportFake::Request;
using T = FastPathPlatformTest;
// The Extra value expected with modes 2 and 3, which have none of their own. Modes 0 and 1 carry
// one from the record.
constexpr UINT32 kNone = 0xFFFFFFFF;
// What the fixture's default record and security config lead to: mode 2 with value 7, then mode 0
// with value 9 and extra 4.
const std::vector<Request> kDefaultRequests = {{2, 7, kNone}, {0, 9, 4}};

// Arrange changes the fixture's default platform, on which the fast path is taken. The last two
// fields default to true because few cases skip those reads.
struct DecisionCase {
  const char *Name;
  std::function<void(T &)> Arrange;
  bool FastPath;
  bool FullConnectRequired;
  bool WindowsBootManagerFirst;
  std::vector<Request> Requests;
  bool CmosRead = true;
  bool WmaRecordRead = true;
};
void PrintTo(const DecisionCase &C, std::ostream *Os) { *Os << C.Name; }

class FastBootDecisionTest : public FastPathPlatformTest, public ::testing::WithParamInterface<DecisionCase> {};
class FastBootPolicyTest : public FastPathPlatformTest {};

// The fast path needs all four: no legacy BIOS, no full-configuration boot, no full connect
// required, and Windows Boot Manager first. The three flags are checked beside the answer, so a
// case shows which fact decided it.
TEST_P(FastBootDecisionTest, AnswersFromAllFourFacts) {
  const DecisionCase &C = GetParam();
  C.Arrange(*this);
  EXPECT_EQ(EvaluateFastBootPolicy(), C.FastPath ? TRUE : FALSE);
  EXPECT_EQ(mFullConnectRequired, C.FullConnectRequired ? TRUE : FALSE);
  EXPECT_EQ(mWindowsBootManagerFirst, C.WindowsBootManagerFirst ? TRUE : FALSE);
  EXPECT_EQ(mNetworkCardCheckArmed, FALSE);
  EXPECT_EQ(Wma->Requests, C.Requests);
  // The status bits are read on every evaluation, CMOS only while bit A is clear.
  const std::vector<std::string> Ports = PortAccesses();
  // The list is compared in order. CMOS is read by writing an index to port 0x72 and reading the
  // data from 0x73.
  std::vector<std::string> Expected = {"io_write 0x15EC", "io_read 0x15EE", "io_read 0x406"};
  if (C.CmosRead) Expected.insert(Expected.end(), {"io_write 0x72", "io_read 0x73"});
  EXPECT_EQ(Ports, Expected);
  const auto Read = VariablesRead();
  // The record is fetched with a single read, without a size probe, so an absent, damaged or
  // oversized record also counts as 1.
  EXPECT_EQ(std::count(Read.begin(), Read.end(), "MorvatWmaSupport"), C.WmaRecordRead ? 1 : 0);
}

// Most cases change one input. FlagB sets 0x04 and OtherCmosBits sets 0xFB, which is all the other
// bits, so together they show that one bit counts. Bit C cancels both bit A and flag B, yet with
// bit A set CMOS is still left unread. Cases that require a full connect send no requests, but the
// boot entry is still examined: WindowsBootManagerFirst stays true in them.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FastBootDecisionTest,
    ::testing::Values(
        DecisionCase{"AllClear", [](T &) {}, true, false, true, kDefaultRequests},
        DecisionCase{"LegacyBios", [](T &P) { P.Legacy(); }, false, false, false, kDefaultRequests},
        DecisionCase{"FullConfigurationBoot", [](T &P) { P.BootMode(BOOT_WITH_FULL_CONFIGURATION); },
                     false, false, true, kDefaultRequests},
        DecisionCase{"BitA", [](T &P) { P.A(1); }, false, true, true, {}, false, false},
        DecisionCase{"FlagB", [](T &P) { P.B(0x04); }, false, true, true, {}, true, false},
        DecisionCase{"OtherCmosBits", [](T &P) { P.B(0xFB); }, true, false, true, kDefaultRequests},
        DecisionCase{"BitCMasksA", [](T &P) { P.A(1), P.C(1); }, true, false, true, kDefaultRequests, false},
        DecisionCase{"BitCMasksB", [](T &P) { P.B(4), P.C(1); }, true, false, true, kDefaultRequests},
        DecisionCase{"NoWmaRecord",
                     [](T &P) { P.Platform.Variables().Erase(kWmaSupportName, gWmaSupportVariableGuid); },
                     false, true, true, {}},
        DecisionCase{"WmaRecordCrcMismatch",
                     [](T &P) {
                       // One flipped bit leaves the size right, so the record can be refused for
                       // its content alone.
                       Bytes R = WmaRecordBytes({});
                       R[5] ^= 0x01;
                       P.PutWmaRecord(R);
                     },
                     false, true, true, {}},
        DecisionCase{"WmaRecordTooLarge",
                     [](T &P) {
                       // One byte too many is enough to have the record refused, although its
                       // start is unchanged.
                       Bytes R = WmaRecordBytes({});
                       R.push_back(0);
                       P.PutWmaRecord(R);
                     },
                     false, true, true, {}},
        DecisionCase{"NoWmaProtocol", [](T &P) { P.Uninstall(gWmaSupportProtocolGuid); }, false, true, true, {}},
        DecisionCase{"NoBootOrder",
                     [](T &P) { P.Platform.Variables().Erase(kBootOrderName, gEfiGlobalVariableGuid); },
                     false, false, false, kDefaultRequests},
        DecisionCase{"OneByteBootOrder",
                     [](T &P) { P.Platform.Variables().Put(kBootOrderName, gEfiGlobalVariableGuid, 7, {3}); },
                     false, false, false, kDefaultRequests},
        DecisionCase{"ShellFirstWindowsSecond", [](T &P) { P.PutBootOrder({1, 3}); }, false, false, false,
                     kDefaultRequests},
        DecisionCase{"FirstOptionMissing", [](T &P) { P.PutBootOrder({7, 3}); }, false, false, false,
                     kDefaultRequests},
        DecisionCase{"FileNameInUpperCase",
                     [](T &P) {
                       // The description is the usual one and only the case of the path differs,
                       // so the path decides and not the name shown to the user.
                       P.PutBootOption(3, LoadOption(u"Windows Boot Manager", PathBytes("\\EFI\\MICROSOFT\\BOOT\\BOOTMGFW.EFI")));
                     },
                     false, false, false, kDefaultRequests},
        DecisionCase{"OptionFailsTheBoundsCheck",
                     [](T &P) {
                       // Dropping the last byte leaves the option shorter than its contents call
                       // for.
                       Bytes O = LoadOption(u"Windows Boot Manager", PathBytes(kWindowsBootManagerOnDisk));
                       O.resize(O.size() - 1);
                       P.PutBootOption(3, O);
                     },
                     false, false, false, kDefaultRequests},
        DecisionCase{"NoTextToPathProtocol", [](T &P) { P.Uninstall(gEfiDevicePathFromTextProtocolGuid); }, false, false, false,
                     kDefaultRequests},
        DecisionCase{"TextDoesNotConvert",
                     [](T &P) { P.FromText->Refused.insert(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi"); },
                     false, false, false, kDefaultRequests}));

// Shows why the LegacyBios case above has WindowsBootManagerFirst false: the boot entry is not
// examined at all.
TEST_F(FastBootPolicyTest, LegacyBiosAnswersWithoutReadingBootOrder) {
  Legacy();
  EXPECT_EQ(EvaluateFastBootPolicy(), FALSE);
  EXPECT_EQ(mLegacyBiosPresent, TRUE);
  const auto Read = VariablesRead();
  EXPECT_EQ(std::count(Read.begin(), Read.end(), "BootOrder"), 0);
}

// The Record initializers hold, in order: the value for mode 1 or 2, the value for mode 3, the
// value and extra for mode 0, the extra for mode 1, and the selector. {7, 6, 9, 4, 0, 2} thus
// sends mode 2 with 7, mode 3 with 6, and mode 0 with 9 and 4. The selector picks mode 1 or 2; 3
// picks neither.
struct RequestCase {
  const char *Name;
  WmaRecord Record;
  UINT8 Mode0Enable, NetworkCardCheckEnable, Mode3Enable;
  std::vector<Request> Expected;
};

// Requests go out in the order mode 1 or 2, mode 3, mode 0, each only with a non-zero value
// and its enable byte set; a failing WmaRequest stops nothing.
TEST_F(FastBootPolicyTest, SendsTheStoredRequestsInTheirOrder) {
  const RequestCase Cases[] = {
      {"Mode2AndMode0", {7, 0, 9, 4, 0, 2}, 1, 1, 0, {{2, 7, kNone}, {0, 9, 4}}},
      {"Mode1CarriesItsExtra", {7, 0, 0, 0, 5, 1}, 1, 1, 1, {{1, 7, 5}}},
      {"Select3SendsNeitherMode1Nor2", {7, 0, 0, 0, 5, 3}, 1, 1, 1, {}},
      {"Mode12NeedsTheNetworkCardByte", {7, 0, 9, 4, 0, 2}, 1, 0, 1, {{0, 9, 4}}},
      {"AllThree", {7, 6, 9, 4, 0, 2}, 1, 1, 1, {{2, 7, kNone}, {3, 6, kNone}, {0, 9, 4}}},
      {"Mode3NeedsItsByte", {0, 6, 9, 4, 0, 2}, 1, 1, 0, {{0, 9, 4}}},
      {"Mode0NeedsItsByte", {0, 6, 9, 4, 0, 2}, 0, 1, 1, {{3, 6, kNone}}},
      {"ZeroValuesAreNoRequests", {0, 0, 0, 4, 5, 1}, 1, 1, 1, {}},
  };
  // Set for all the cases, so each also shows that a refused request neither stops the following
  // ones nor makes a full connect required.
  Wma->Result = EFI_DEVICE_ERROR;
  for (const RequestCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The fake keeps adding to its list, so it is emptied before each case.
    Wma->Requests.clear();
    PutWmaRecord(WmaRecordBytes(C.Record));
    PutSecurityConfig(C.Mode0Enable, C.NetworkCardCheckEnable, C.Mode3Enable);
    EXPECT_EQ(IsFullConnectRequired(), FALSE);
    EXPECT_EQ(Wma->Requests, C.Expected);
  }
}

// The enable flag follows every readable MorvatSecurityConfig and keeps its value when the
// variable cannot be read; an unreadable one also sends no requests that need its bytes.
TEST_F(FastBootPolicyTest, NetworkCardCheckEnableFollowsReadableConfigsOnly) {
  // The steps share one driver state and must run in this order. Step 1 brings the flag to FALSE,
  // steps 2 and 3 ask for 1 with an unreadable config and must leave it, step 4 turns it TRUE, and
  // step 5 must leave that.
  const struct {
    const char *Name;
    std::optional<size_t> ConfigSize;  // nullopt: absent
    UINT8 NetworkCardCheckEnable;
    BOOLEAN Expected;
    size_t Requests;
  } Steps[] = {
      {"starts TRUE, config says 0", 139, 0, FALSE, 1},
      {"absent: unchanged", std::nullopt, 1, FALSE, 0},
      {"larger than 139 bytes: unchanged", 140, 1, FALSE, 0},
      {"shorter record, byte 24 set", 25, 1, TRUE, 2},
      {"absent again: unchanged", std::nullopt, 0, TRUE, 0},
  };
  // Without this starting value the first step would not prove that the flag changed.
  EXPECT_EQ(mNetworkCardCheckEnabled, TRUE);
  for (const auto &S : Steps) {
    SCOPED_TRACE(S.Name);
    Wma->Requests.clear();
    if (S.ConfigSize) {
      PutSecurityConfig(1, S.NetworkCardCheckEnable, 1, *S.ConfigSize);
    } else {
      Platform.Variables().Erase(kSecurityConfigName, gSecurityConfigVariableGuid);
    }
    EXPECT_EQ(IsFullConnectRequired(), FALSE);
    EXPECT_EQ(mNetworkCardCheckEnabled, S.Expected);
    // In the last step the flag is TRUE and still nothing is sent: the requests depend on the
    // config bytes just read, not on the flag kept from before.
    EXPECT_EQ(Wma->Requests.size(), S.Requests);
  }
}

// The boot mode alone already makes the answer FALSE, so the counts below show that no step is
// skipped once the outcome is settled.
TEST_F(FastBootPolicyTest, EveryEvaluationRunsEveryStepAndDisarmsTheNetworkCardCheck) {
  BootMode(BOOT_WITH_FULL_CONFIGURATION);
  for (int Run = 0; Run < 2; ++Run) {
    // Armed by hand before each run, so that the FALSE afterwards must come from the evaluation.
    mNetworkCardCheckArmed = TRUE;
    EXPECT_EQ(EvaluateFastBootPolicy(), FALSE);
    EXPECT_EQ(mNetworkCardCheckArmed, FALSE);
  }
  // Two runs of two requests each; the ten port accesses below are likewise two runs of five.
  EXPECT_EQ(Wma->Requests.size(), 4u);
  EXPECT_EQ(PortAccesses().size(), 10u);
  const auto Read = VariablesRead();
  EXPECT_EQ(std::count(Read.begin(), Read.end(), "Boot0003"), 4);  // size probe and read, twice
}

TEST_F(FastBootPolicyTest, BootOptionNamesHaveFourUpperCaseHexDigits) {
  // The numbers cover padding (0x1A gives Boot001A), letters in all four digits (0xABCD) and zero
  // (Boot0000). A name with lower-case digits or without padding would not find the option.
  for (UINT16 Number : {UINT16{0x1A}, UINT16{0x000A}, UINT16{0xABCD}, UINT16{0}}) {
    // The log is cleared for each number, so the two reads counted below, size probe and data,
    // belong to this option.
    Platform.Log().Clear();
    PutBootOrder({Number});
    char Name[16];
    std::snprintf(Name, sizeof(Name), "Boot%04X", Number);
    PutBootOption(Number, LoadOption(u"Windows Boot Manager", PathBytes(kWindowsBootManagerOnDisk)));
    EXPECT_EQ(IsWindowsBootManagerFirst(), TRUE) << Name;
    const auto Read = VariablesRead();
    EXPECT_EQ(std::count(Read.begin(), Read.end(), Name), 2) << Name;
  }
}

// The comparison is exact and covers the option's last node with its end node only.
TEST_F(FastBootPolicyTest, WindowsBootManagerPathMatchesTheLastNodeExactly) {
  const std::string File = R"(\EFI\Microsoft\Boot\bootmgfw.efi)";
  // Builds the file path with an end node that claims 8 bytes in place of 4. After four zero bytes
  // are appended, the end node starts 8 bytes before the end and the low byte of its length sits 6
  // before the end. The path is still well formed, but it no longer equals the expected bytes.
  const auto EndOfLength8 = [&] {
    Bytes P = PathBytes(File);
    P.resize(P.size() + 4, 0);
    P[P.size() - 6] = 8;
    return P;
  };
  // What comes before the last node does not matter, as the disk and PCI cases show. In "two file
  // nodes" the slash splits the same text into two nodes, so the last one holds just the part
  // after \EFI and does not match. "end node alone" has no node before the end to compare.
  const struct {
    const char *Name;
    Bytes Path;
    BOOLEAN Expected;
  } Cases[] = {
      {"file node alone", PathBytes(File), TRUE},
      {"behind a hard drive", PathBytes(kWindowsBootManagerOnDisk), TRUE},
      {"behind a PCI path", PathBytes("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/" + File), TRUE},
      {"upper case", PathBytes(R"(\EFI\MICROSOFT\BOOT\BOOTMGFW.EFI)"), FALSE},
      {"another character", PathBytes(File + "x"), FALSE},
      {"not the last node", PathBytes(File + "/Pci(0x0,0x0)"), FALSE},
      {"two file nodes", PathBytes(R"(\EFI/\Microsoft\Boot\bootmgfw.efi)"), FALSE},
      {"end node alone", Bytes{0x7F, 0xFF, 4, 0}, FALSE},
      {"end node of length 8", EndOfLength8(), FALSE},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(IsWindowsBootManagerPath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(C.Path.data())), C.Expected)
        << C.Name;
  }
  // A null path is answered with FALSE, so callers need not check for it first.
  EXPECT_EQ(IsWindowsBootManagerPath(nullptr), FALSE);
}

}  // namespace
}  // namespace sim::testing
