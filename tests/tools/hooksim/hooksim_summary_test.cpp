// What the summary says first and what it says of variables: each boot's verdict line (and
// --brief, which prints those alone), the Driver#### option each started image came from, and
// each changed variable told by what changed in it, alike in the summary and after the trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform_variables.h"
#include "sim/trace/device_path_printer.h"
#include "tests/support/hooksim_run.h"
#include "tools/hooksim/variable_changes.h"

namespace {

using nlohmann::json;
using sim::testing::HooksimResult;
using sim::testing::RunHooksim;
using sim::testing::ShippedScenario;

std::string WriteScenario(const std::string &Name, const std::string &Text) {
  const std::string Path = ::testing::TempDir() + Name;
  std::ofstream(Path) << Text;
  return Path;
}

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) Out.push_back(Line);
  return Out;
}

// Two active options with the same image, named in DriverOrder in reverse, and a third option
// whose number sorts before both: the option read last (Driver0003) loads nothing.
const char kSharedImage[] = R"J({
  "name": "two options, one image",
  "variables": [
    {"name": "Driver0001", "load_option": {"description": "Net (first)", "file_path": "PciRoot(0x0)/\\EFI\\NetDxe.efi"}},
    {"name": "Driver0002", "load_option": {"description": "Net (second)", "file_path": "PciRoot(0x0)/\\EFI\\NetDxe.efi"}},
    {"name": "Driver0003", "load_option": {"description": "Raid", "file_path": "PciRoot(0x0)/\\EFI\\RaidDxe.efi"}},
    {"name": "DriverOrder", "u16": ["0x0003", "0x0002", "0x0001"]},
    {"name": "BootOrder", "u16": ["0x0000"]}
  ],
  "devices": ["PciRoot(0x0)"],
  "images": [{"label": "NetDxe", "path": "PciRoot(0x0)/\\EFI\\NetDxe.efi"},
             {"label": "RaidDxe", "path": "PciRoot(0x0)/\\EFI\\RaidDxe.efi"}],
  "steps": [{"hook": "0x10022", "phase": 1}, {"callback": 5}]
})J";

// Each Driver#### a decision names for a started image is the option whose file path is the
// path that image's LoadImage was given.
TEST(HooksimSummaryTest, EachStartedImageIsNamedByTheOptionItWasLoadedFrom) {
  std::vector<std::string> Scenarios;
  // The shipped scenarios with driver options.
  for (const std::string &Name : sim::testing::ShippedScenarioNames()) {
    std::ifstream In(ShippedScenario(Name + ".json"));
    const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (Text.find("\"Driver0") != std::string::npos) Scenarios.push_back(ShippedScenario(Name + ".json"));
  }
  Scenarios.push_back(WriteScenario("shared_image.json", kSharedImage));
  size_t Named = 0;
  for (const std::string &Scenario : Scenarios) {
    const HooksimResult R = RunHooksim("--json " + Scenario);
    const json Report = json::parse(R.Out, nullptr, false);
    ASSERT_FALSE(Report.is_discarded()) << Scenario << "\n" << R.Out;
    for (const json &Boot : Report["boots"]) {
      const json &Events = Boot["events"];
      for (const json &D : Boot["decisions"]) {
        if (D["handler"] != "DriverOptionCallback") continue;
        // The callback's own events: from its run to its return.
        size_t End = D["event"].get<size_t>();
        while (End < Events.size() && !(Events[End]["kind"] == "callback" && Events[End]["data"]["op"] == "returned")) ++End;
        const std::string Decision = D["decision"];
        const std::regex Started(R"R((Driver[0-9A-F]{4}) "([^"]*)" started)R");
        size_t Loads = 0;
        for (size_t I = D["event"].get<size_t>(); I < End; ++I) Loads += Events[I]["kind"] == "image" && Events[I]["data"]["op"] == "started";
        size_t Here = 0;
        for (std::sregex_iterator M(Decision.begin(), Decision.end(), Started), Last; M != Last; ++M, ++Here) {
          const std::string Option = (*M)[1], Label = (*M)[2];
          std::string LoadPath, OptionPath;
          for (size_t I = 0; I < End; ++I) {
            const json &E = Events[I];
            if (E["kind"] == "image" && E["data"]["op"] == "load" && E["data"]["label"] == Label && I >= D["event"].get<size_t>()) {
              LoadPath = E["data"]["path"];
            }
            if (E["kind"] == "variable" && E["data"]["op"] == "get" && E["data"].value("name", "") == Option &&
                E["data"].contains("data") && OptionPath.empty()) {
              const std::vector<uint8_t> Bytes = E["data"]["data"];
              size_t At = 6;
              while (At + 1 < Bytes.size() && (Bytes[At] | Bytes[At + 1]) != 0) At += 2;
              At += 2;
              const size_t Length = Bytes[4] | Bytes[5] << 8;
              ASSERT_LE(At + Length, Bytes.size()) << Option;
              OptionPath = sim::DevicePathToText(std::span<const uint8_t>(Bytes.data() + At, Length));
            }
          }
          EXPECT_EQ(LoadPath, OptionPath) << Scenario << ": " << Option << " \"" << Label << "\" in: " << Decision;
        }
        EXPECT_EQ(Here, Loads) << Scenario << ": every started image is named by its option: " << Decision;
        Named += Here;
      }
    }
  }
  EXPECT_GE(Named, 8u) << "the scenarios start driver options";
  // Where options share an image, the order of DriverOrder tells them apart.
  const HooksimResult Shared = RunHooksim("--summary " + WriteScenario("shared_image.json", kSharedImage));
  EXPECT_NE(Shared.Out.find("DriverOptionCallback: Driver0003 \"RaidDxe\" started: EFI_SUCCESS; Driver0002 \"NetDxe\" started: "
                            "EFI_SUCCESS; Driver0001 \"NetDxe\" started: EFI_SUCCESS"),
            std::string::npos)
      << Shared.Out;
}

// The summary begins with one line per boot, then the result; --brief prints those lines alone.
TEST(HooksimSummaryTest, EachBootsVerdictComesFirst) {
  const std::string Misuse = WriteScenario("misuse.json", R"J({
    "name": "DriverOrder stored with other attributes",
    "variables": [
      {"name": "Driver0001", "load_option": {"description": "Net", "file_path": "PciRoot(0x0)/\\EFI\\NetDxe.efi"}},
      {"name": "DriverOrder", "attributes": 3, "u16": ["0x0001", "0x0004"]},
      {"name": "BootOrder", "u16": ["0x0000"]}],
    "devices": ["PciRoot(0x0)"],
    "images": [{"label": "NetDxe", "path": "PciRoot(0x0)/\\EFI\\NetDxe.efi"}],
    "steps": [{"hook": "0x10022", "phase": 1}, {"callback": 5}]})J");
  const std::string Stuck = WriteScenario("stuck.json", R"J({"name": "a PM timer that is stuck",
    "hardware": {"pm_timer": {"stuck_at": "0x123456", "read_limit": 1000, "record_reads": false}},
    "steps": [{"call": "PmTimerDelayUs", "args": [100]}]})J");
  const struct {
    std::string Scenario;
    int Status;
    std::vector<std::string> Verdicts;
  } Cases[] = {
      {ShippedScenario("driver_option_prune_reset.json"), 4,
       {"boot 1: reset — 2 driver options started, DriverOrder pruned, BootOrder changed: warm reset",
        "boot 2: completed — 2 driver options started; no variable changed"}},
      {ShippedScenario("capsule_rollback_refused.json"), 3,
       {"boot 1: capsule refused — by the roll-back rule: shutdown; CapsuleUpdateData deleted"}},
      {ShippedScenario("capsule_grafted_signature.json"), 3,
       {"boot 1: capsule refused — by the image binding (signature not of this image): shutdown; CapsuleUpdateData deleted"}},
      {ShippedScenario("capsule_accepted.json"), 0, {"boot 1: completed — update capsule accepted; no variable changed"}},
      {ShippedScenario("memory_type_discard.json"), 0,
       {"boot 1: completed — LastMemoryMapInfomation changed, MemoryTypeInformation deleted",
        "boot 2: completed — MemoryTypeInformation created"}},
      {ShippedScenario("tbt_sync_set_refused.json"), 0,
       {"boot 1: completed — TbtSyncSecurityLevel: controller behind 00:1C.4: refused the change from 1, returned "
        "EFI_WRITE_PROTECTED; no variable changed"}},
      {ShippedScenario("tbt_sync_two_controllers.json"), 0, {"boot 1: completed — Setup changed, TbtEnumerationModeSync changed"}},
      {Stuck, 5,
       {"boot 1: stopped — PM timer read 1001 times in one wait (1.0 ms): a wait that does not end, in call PmTimerDelayUs; "
        "no variable changed"}},
      {Misuse, 6,
       {"boot 1: misuse — 1 rule broken: SetVariable: rewrites \"DriverOrder\" with attributes 7, stored with 3 (called from "
        "<caller>); 1 driver option started, DriverOrder not pruned (EFI_INVALID_PARAMETER); no variable changed"}},
  };
  const char *const kResults[] = {"completed", "failed", "bad input", "capsule refused", "reset", "stopped", "misuse", "crashed"};
  for (const auto &C : Cases) {
    const std::string Expected = [&] {
      std::string Out;
      for (const std::string &V : C.Verdicts) Out += V + "\n";
      return Out;
    }();
    // (Which function a misuse names differs between builds: the sanitized one inlines less.)
    const auto AnyCaller = [](HooksimResult R) {
      R.Out = std::regex_replace(R.Out, std::regex(R"(\(called from \w+\))"), "(called from <caller>)");
      return R;
    };
    const HooksimResult Brief = AnyCaller(RunHooksim("--brief " + C.Scenario));
    const HooksimResult Summary = AnyCaller(RunHooksim("--summary " + C.Scenario));
    EXPECT_EQ(Brief.Status, C.Status) << C.Scenario;
    EXPECT_EQ(Brief.Out, Expected) << C.Scenario;
    // The summary: the scenario's name, the verdicts, the result in words; the detail after.
    const std::vector<std::string> Text = Lines(Summary.Out);
    ASSERT_GT(Text.size(), C.Verdicts.size() + 2) << Summary.Out;
    EXPECT_EQ(Text[0].rfind("Scenario: ", 0), 0u) << Summary.Out;
    for (size_t I = 0; I < C.Verdicts.size(); ++I) EXPECT_EQ(Text[1 + I], C.Verdicts[I]) << C.Scenario;
    const std::string Result = "Result: " + std::string(kResults[C.Status]) + " (exit status " + std::to_string(C.Status) + ")";
    EXPECT_EQ(Text[1 + C.Verdicts.size()], Result) << Summary.Out;
    EXPECT_EQ(Text.back(), Result) << Summary.Out;
  }
  for (const char *Other : {"--json", "--trace", "--summary", "--hook 0x10011", "--sweep"}) {
    const HooksimResult R = RunHooksim(std::string("--brief ") + Other + " " + ShippedScenario("wol_cold_boot.json"));
    EXPECT_EQ(R.Status, 2) << Other << "\n" << R.Out;
    EXPECT_NE(R.Out.find("--brief prints the verdict lines alone"), std::string::npos) << R.Out;
  }
}

// A changed variable is told by what changed in it; the trace's end tells it the same way.
TEST(HooksimSummaryTest, ChangedVariablesShowWhatChanged) {
  const auto U32 = [](std::initializer_list<uint32_t> Words) {
    std::vector<uint8_t> Out;
    for (uint32_t W : Words) {
      for (int B = 0; B < 4; ++B) Out.push_back(static_cast<uint8_t>(W >> (8 * B)));
    }
    return Out;
  };
  std::vector<uint8_t> Setup(1458, 0x5A), NewSetup = Setup;
  NewSetup[1311] = 2;  // TbtSecurityLevel
  NewSetup[100] = 1;   // a byte of no named field
  const EFI_GUID Other = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  const struct {
    std::u16string Name;
    EFI_GUID Guid;
    std::vector<uint8_t> Before, After;  // empty: absent
    std::string Change;
  } Cases[] = {
      {u"Setup", gSetupVariableGuid, Setup, NewSetup, "TbtSecurityLevel 0x5A -> 0x02, 1 other byte"},
      {u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid, U32({9, 0x10, 10, 0x40, 0, 0x20, 15, 0}),
       U32({9, 0x22, 10, 0x40, 6, 0x60, 15, 0}),
       "EfiACPIReclaimMemory 0x10 -> 0x22, EfiRuntimeServicesData 0x60 (new), EfiReservedMemoryType 0x20 (gone)"},
      {u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid, U32({9, 0x10, 15, 0}), U32({9, 0x10, 15, 0, 0, 0}),
       "the same pages; 16 -> 24 bytes"},
      {u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid, {}, U32({9, 0x22, 15, 0}), "EfiACPIReclaimMemory 0x22"},
      {u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid, U32({9, 0x10, 15, 0}), {},
       "deleted (was EfiACPIReclaimMemory 0x10)"},
      {u"DriverOrder", gEfiGlobalVariableGuid, {1, 0, 4, 0, 2, 0}, {1, 0, 2, 0}, "[0001,0004,0002] -> [0001,0002]"},
      {u"Opaque", Other, std::vector<uint8_t>(40, 0), [] {
         std::vector<uint8_t> D(40, 0);
         D[3] = D[4] = 0xFF;
         D[30] = 1;
         return D;
       }(),
       "bytes 3-4: 00 00 -> FF FF, byte 30: 00 -> 01"},
  };
  for (const auto &C : Cases) {
    sim::VariableStore Before, After;
    if (!C.Before.empty()) Before.Put(C.Name, C.Guid, 3, C.Before);
    if (!C.After.empty()) After.Put(C.Name, C.Guid, 3, C.After);
    const std::vector<hooksim::VariableChangeRow> Rows = hooksim::VariableChanges(Before, After);
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].Change, C.Change) << sim::Utf16ToString(C.Name);
    EXPECT_EQ(Rows[0].Mark, C.Before.empty() ? '+' : C.After.empty() ? '-' : '~');
  }

  // In the report: the summary's rows, and the same rows after the trace.
  const auto VariableRows = [](const std::string &Report) {
    std::vector<std::string> Out;
    bool In = false;
    for (const std::string &Line : Lines(Report)) {
      if (Line.rfind("Variables changed:", 0) == 0) In = true;
      else if (In && Line.rfind("  ", 0) == 0) Out.push_back(Line);
      else In = false;
    }
    return Out;
  };
  const std::string Scenario = ShippedScenario("tbt_sync_after_setup_change.json");
  const std::vector<std::string> Summary = VariableRows(RunHooksim("--summary " + Scenario).Out);
  EXPECT_EQ(VariableRows(RunHooksim("--trace " + Scenario).Out), Summary);
  EXPECT_EQ(Summary, (std::vector<std::string>{
                         "  ~ MorvatConfig (gPlatformVariableGuid)  NV+BS  TbtSecurityLevel 0x01 -> 0x02",
                         "  ~ Setup (gSetupVariableGuid)  NV+BS+RT  TbtLevelFlag17 0x0000 -> 0x0001, TbtLevelFlag1290 0x00 -> 0x01, "
                         "TbtSecurityLevel 0x00 -> 0x02, TbtLevelFlag1403 0x00 -> 0x01"}));
  // A sync without a record deletes MemoryTypeInformation, and says so.
  const std::string Discard = RunHooksim("--summary " + ShippedScenario("memory_type_discard.json")).Out;
  EXPECT_NE(Discard.find("SyncMemoryTypeInformation: MemoryTypeInformation deleted — there is no LastMemoryMapInfomation record to "
                         "build it from"),
            std::string::npos)
      << Discard;
  EXPECT_NE(Discard.find("  - MemoryTypeInformation (gEfiMemoryTypeInformationGuid)  NV+BS  deleted (was EfiACPIReclaimMemory 0x10, "
                         "EfiACPIMemoryNVS 0x40, EfiReservedMemoryType 0x20, EfiRuntimeServicesData 0x40, EfiRuntimeServicesCode 0x20)"),
            std::string::npos)
      << Discard;
}

}  // namespace
