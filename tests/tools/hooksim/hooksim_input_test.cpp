// hooksim as scripts and people meet it: every bad input is one line naming the file and the
// field, exit status 2 and nothing run (each file here crashed the tool or ran and exited 0);
// the command line's errors are 2 as well; exit statuses tell the boots' outcomes apart; output
// can be stored and diffed; bytes that are no text never reach the JSON writer raw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/hooksim_run.h"

namespace {

using sim::testing::HooksimResult;
using sim::testing::RunHooksim;
using sim::testing::ShippedScenario;

// The process id keeps test processes that run at the same time out of each other's files.
// Creating a directory that exists already is no error, so this can be called for each file
// written.
std::string Dir() {
  const std::string D = ::testing::TempDir() + "/hooksim_input_" + std::to_string(getpid());
  std::filesystem::create_directories(D);
  return D;
}

// Binary mode keeps the bytes as given, which matters for the case that is not UTF-8. The unnamed
// stream closes at the end of its statement, so the file is complete when the path is returned; a
// second call with the same name replaces the first file.
std::string Write(const std::string &Name, const std::string &Text) {
  const std::string Path = Dir() + "/" + Name;
  std::ofstream(Path, std::ios::binary) << Text;
  return Path;
}

// One line on the output, nothing else.
bool OneLine(const std::string &Out) { return !Out.empty() && Out.find('\n') == Out.size() - 1; }

TEST(HooksimInputTest, EveryBadFileIsOneLineNamingTheFieldAndExitTwo) {
  // Builds 10000 objects, one inside the other, around the number 1. The case that uses it wraps
  // one more around them, 10001 levels against a limit of 64, so the reader has to stop by depth
  // before the nesting exhausts its stack.
  std::string Nested;
  for (int I = 0; I < 10000; ++I) Nested += "{\"comment\":";
  Nested += "1";
  for (int I = 0; I < 10000; ++I) Nested += "}";
  const struct {
    std::string Name, Text, Expected;
  } Cases[] = {
      {"name_number", R"({"name": 5})", "name: expected a string"},
      {"name_null", R"({"name": null})", "name: expected a string"},
      {"description_number", R"({"description": 5})", "description: expected a string"},
      {"read_only_text", R"({"variables": [{"name": "X", "read_only": "yes"}]})", "variables[0].read_only: expected true or false"},
      {"label_number", R"({"steps": [{"group_member": "gHook10011EventGroupGuid", "label": 5}]})", "steps[0].label: expected a string"},
      {"capsule_directory", R"({"boot_mode": "BOOT_ON_FLASH_UPDATE", "capsule": {"file": "/etc"}})", "capsule.file: expected a capsule file, /etc is a directory"},
      {"comment_nested", "{\"comment\":" + Nested + "}", "nested more than 64 levels deep"},
      {"capsule_huge", R"({"capsule": {"build": {"files": [{"kind": "bios_image", "image": {"size": 99999999999}}]}}})",
       "capsule.build.files[0].image.size: expected a number of at most 67108864"},
      {"capsule_table_far", R"({"capsule": {"build": {"files": [{"kind": "flash_package", "headers": [{"entry_table_offset": 4000000000}]}]}}})",
       "capsule.build: the capsule would be larger than 64 MiB"},
      {"comment_number", R"({"comment": 5})", "comment: expected a string"},
      {"duplicate_key", R"({"name": "a", "name": "b"})", "name: given twice in one object"},
      {"duplicate_nested", R"({"steps": [{"hook": 1, "phase": 1}, {"hook": 1, "hook": 2, "phase": 1}]})", "steps[1].hook: given twice"},
      {"boot_mode_name", R"({"boot_mode": "BOOT_ON_S3_RESUME"})", "expected BOOT_WITH_FULL_CONFIGURATION, BOOT_ON_S4_RESUME, BOOT_ON_FLASH_UPDATE or a number"},
      {"protocol_no_guid", R"({"protocols": [{"config": {}}]})", "protocols[0].guid: expected the protocol's GUID name"},
      {"fields_without_layout", R"({"variables": [{"name": "X", "fields": {}}]})", "variables[0].fields: no record layout"},
      {"not_utf8", "{\"name\": \"\xC3\x28\"}", "not valid JSON"},
      {"syntax", "{\"name\": }", "line 1, column 10: not valid JSON"},
      // The JSON reader throws something other than a parse error for a number beyond a double.
      {"number_overflow", R"({"boots": [{"variables": [{"name": "X", "attributes": 1e999}]}]})",
       "boots[0].variables[0].attributes: not valid JSON: number overflow parsing '1e999'"},
      {"number_overflow_in_array", R"({"steps": [1, 2e400]})", "steps[1]: not valid JSON: number overflow"},
  };
  for (const auto &C : Cases) {
    const std::string Path = Write(C.Name + ".json", C.Text);
    const HooksimResult R = RunHooksim(Path);
    EXPECT_EQ(R.Status, 2) << C.Name << ": " << R.Out.substr(0, 300);
    // rfind with position 0 can match only at the very start, so this demands that the output
    // begins with the tool's name and the file.
    EXPECT_EQ(R.Out.rfind("hooksim: " + Path + ": ", 0), 0u) << C.Name << ": " << R.Out.substr(0, 300);
    // Failure messages show the first 300 characters only, as a run that wrongly goes ahead may
    // print a long trace.
    EXPECT_NE(R.Out.find(C.Expected), std::string::npos) << C.Name << ": " << R.Out.substr(0, 300);
    EXPECT_TRUE(OneLine(R.Out)) << C.Name << ": " << R.Out.substr(0, 300);
  }
  // Not a file at all.
  for (const std::string &Path : {std::string("/tmp"), std::string("/no/such/file.json")}) {
    const HooksimResult R = RunHooksim(Path);
    EXPECT_EQ(R.Status, 2) << R.Out;
    EXPECT_TRUE(OneLine(R.Out)) << R.Out;
  }
}

// What a scenario may ask for in total, the files it names and what no firmware could hold: one
// line each, naming the field, exit status 2, and nothing runs.
TEST(HooksimInputTest, LimitsAndWhatNoFirmwareCouldHoldAreRefusedByName) {
  std::string Deep = "PciRoot(0x0)";
  for (int I = 0; I < 64; ++I) Deep += "/Pci(0x1,0x0)";
  std::string Boots = R"({"boots": [{})", Steps = R"({"steps": [{"signal": "gPlatformConnectEventGroupGuid"})";
  for (int I = 0; I < 100000; ++I) Boots += ",{}";
  for (int I = 0; I < 100000; ++I) Steps += R"(,{"signal": "gPlatformConnectEventGroupGuid"})";
  std::string Capsules = R"({"capsule": [{"file": "c.cap"})", Pairs = R"({"memory_type_hob": [[0, 0])";
  for (int I = 0; I < 64; ++I) Capsules += R"(,{"file": "c.cap"})";
  for (int I = 0; I < 8188; ++I) Pairs += ",[0, 0]";
  const std::string BigKey = Write("big.pem", std::string(70000, 'k'));
  const std::string NoKey = Write("no.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  const struct {
    std::string Name, Text, Expected;
  } Cases[] = {
      {"hob_runs_past", R"({"hobs": [{"raw": "04 00 00 10 00 00 00 00"}]})",
       "(top).hobs[0]: the HOB at offset 56 of the HOB list is 4096 bytes long and runs past the HOBs given (they end at offset 64)"},
      {"hob_header_cut", R"({"hobs": [{"guid": "gPlatformFlagsHobGuid"}, {"raw": "03 00"}]})",
       "(top).hobs[1]: the HOB at offset 80 of the HOB list has 2 of the 4 bytes of its type and length"},
      {"hob_over_end", R"({"hobs": [{"raw": "03 00 10 00 00 00 00 00"}]})", "(top).hobs[0]: the HOB at offset 56 of the HOB list is 16 bytes long"},
      {"guid_hob_too_long", R"({"hobs": [{"guid": "gPlatformFlagsHobGuid", "hex": ")" + std::string(2 * 65505, '0') + R"("}]})",
       "(top).hobs[0]: a GUID HOB's data of at most 65504 bytes (a HOB's length is 16 bits), got 65505"},
      {"memory_hob_too_long", Pairs + "]}", "(top).memory_type_hob: at most 8188 [type, pages] pairs in one HOB"},
      {"device_too_deep", R"({"devices": [")" + Deep + R"("]})", "(top).devices[0]: a device path of at most 64 nodes, got 65"},
      {"too_many_capsules", Capsules + "]}", "(top).capsule: at most 64 capsules in one boot, got 65"},
      {"too_many_boots", Boots + "]}", "boots: at most 100000 boots in one scenario, got 100001"},
      {"too_many_steps", Steps + "]}", "(top).steps: at most 100000 steps in one boot, got 100001"},
      {"name_with_nul", R"({"variables": [{"name": "Boot\u00000001"}]})", "variables[0].name: a variable's name cannot hold a NUL character"},
      {"variable_twice", R"({"boots": [{"variables": [{"name": "A", "u8": [1]}, {"name": "B"}, {"name": "A"}]}]})",
       "boots[0].variables[2].name: the variable is given twice, here and in boots[0].variables[0]"},
      {"hook_outside", R"({"steps": [{"hook": "0x10040", "phase": 1}]})", "(top).steps[0].hook: expected a hook id from 0x10011 to 0x10038"},
      {"phase_three", R"({"steps": [{"hook": "0x10011", "phase": 3}]})", "(top).steps[0].phase: expected 1 (before) or 2 (after)"},
      {"key_file_device", R"({"boot_mode": "BOOT_ON_FLASH_UPDATE", "capsule": {"build": {"signature": {"key_file": "/dev/zero"}}}})",
       "(top).capsule.build.signature.key_file: /dev/zero: larger than 64 KiB, the limit for a PEM key"},
      {"public_key_file_large", R"({"protocols": [{"guid": "gCapsuleSignatureProtocolGuid", "config": {"public_key_file": ")" + BigKey + R"("}}]})",
       "(top).protocols[0].config.public_key_file: " + BigKey + ": larger than 64 KiB, the limit for a PEM key"},
      {"public_key_file_no_key", R"({"protocols": [{"guid": "gCapsuleSignatureProtocolGuid", "config": {"public_key_file": ")" + NoKey + R"("}}]})",
       "(top).protocols[0].config.public_key_file: " + NoKey + ": not a PEM key"},
      {"capsule_file_device", R"({"capsule": {"file": "/dev/zero"}})", "(top).capsule.file: /dev/zero: larger than 64 MiB, the limit for a capsule"},
  };
  for (const auto &C : Cases) {
    const std::string Path = Write(C.Name + ".json", C.Text);
    const HooksimResult R = RunHooksim("--summary " + Path);
    EXPECT_EQ(R.Status, 2) << C.Name << ": " << R.Out.substr(0, 300);
    EXPECT_EQ(R.Out.rfind("hooksim: " + Path + ": ", 0), 0u) << C.Name << ": " << R.Out.substr(0, 300);
    EXPECT_NE(R.Out.find(C.Expected), std::string::npos) << C.Name << ": " << R.Out.substr(0, 300);
    EXPECT_TRUE(OneLine(R.Out)) << C.Name << ": " << R.Out.substr(0, 300);
    EXPECT_EQ(R.Out.find("error:"), std::string::npos) << "no library's text: " << R.Out.substr(0, 300);
  }
  // The scenario itself, from a device that never ends.
  const HooksimResult Zero = RunHooksim("--summary /dev/zero");
  EXPECT_EQ(Zero.Status, 2);
  EXPECT_EQ(Zero.Out, "hooksim: /dev/zero: larger than 256 MiB, the limit for a scenario file\n");
}

TEST(HooksimInputTest, AVariableLargerThanAnyStoreIsRefused) {
  // Two hex digits make a byte: 2 * 16 MiB + 2 digits are 16777217 bytes, one more than the
  // 16777216 allowed.
  const std::string Path = Write("huge_variable.json", R"({"variables": [{"name": "X", "hex": ")" + std::string(2 * (16 << 20) + 2, 'a') + "\"}]}");
  const HooksimResult R = RunHooksim(Path);
  EXPECT_EQ(R.Status, 2);
  EXPECT_NE(R.Out.find("variables[0]: a variable's data of at most 16 MiB"), std::string::npos) << R.Out.substr(0, 300);
}

TEST(HooksimInputTest, CommandLineErrorsExitTwoAndVersionAnswers) {
  const struct {
    std::string Args, Expected;
  } Cases[] = {
      {"--no-such-option", "--no-such-option"},
      {"\"\"", "the scenario file name is empty"},
      {"--hook ten", "--hook: expected hook ids"},
      {"--kind variable,nonsense", "--kind: unknown kind \"nonsense\""},
      {"--timeline out.png", "--timeline: expected a file name ending in .svg or .html"},
      {"--json --trace", "--json prints everything"},
      {"--trace --summary", "excludes"},
      // Options that would change nothing, and values that would wrap or cannot be meant.
      {"--sweep --trace", "--trace does not apply to --sweep, which prints its own report"},
      {"--power-cut --timeline t.svg", "--timeline does not apply to --power-cut"},
      {"--sweep --hook 0x10022", "--hook does not apply to --sweep"},
      {"--summary --hw", "--hw shows raw hardware accesses in the trace or the JSON report"},
      {"--summary --verbose", "--verbose shows pool traffic in the trace; give it with --trace"},
      {"--summary --jobs 2", "--jobs sets the worker processes of --sweep and --power-cut"},
      {"--sweep --jobs 0", "--jobs: expected a number from 1 to "},
      {"--sweep --jobs 100000", "--jobs: expected a number from 1 to "},
      {"--summary --hook ''", "--hook: the value is empty"},
      {"--summary --kind ''", "--kind: the value is empty"},
      {"--summary --timeline ''", "--timeline: the value is empty"},
      {"--summary --seed -1", "--seed: expected a number from 0 to 18446744073709551615, got \"-1\""},
      {"--summary --seed 100000000000000000000", "--seed: expected a number from 0 to 18446744073709551615"},
      {"--summary --image ''", "--image: the value is empty"},
      {"--json --no-time", "--no-time leaves the time column out of the text report"},
      {"--summary - -", "- (standard input) can be given once"},
      {"--example --json", "--example prints the example scenario and runs nothing; give it alone"},
      {"--summary " + ShippedScenario("wol_cold_boot.json") + " " + ShippedScenario("typical_boot.json"),
       "--summary does not apply to several scenarios"},
      {"--sweep " + std::string(PROJECT_SOURCE_DIR) + "/scenarios", "--sweep takes one scenario"},
      {"--summary --timeline " + Write("picture.svg", "{}") + " " + Dir() + "/picture.svg", "is the scenario file"},
  };
  for (const auto &C : Cases) {
    const HooksimResult R = RunHooksim(C.Args);
    EXPECT_EQ(R.Status, 2) << C.Args << ": " << R.Out;
    EXPECT_NE(R.Out.find(C.Expected), std::string::npos) << C.Args << ": " << R.Out;
    EXPECT_TRUE(OneLine(R.Out)) << C.Args << ": " << R.Out;
    EXPECT_EQ(R.Out.find("boot 1:"), std::string::npos) << "nothing may run: " << R.Out;
  }
  const HooksimResult V = RunHooksim("--version");
  EXPECT_EQ(V.Status, 0);
  EXPECT_EQ(V.Out.rfind("hooksim ", 0), 0u) << V.Out;
}

TEST(HooksimInputTest, ExitStatusesTellTheOutcomesApart) {
  // Args is a string and not a pointer because the entries are put together at run time; the last
  // one writes its file while the table is being built.
  const struct {
    std::string Args;
    int Status;
  } Cases[] = {
      {ShippedScenario("typical_boot.json"), 0},
      {ShippedScenario("capsule_rollback_refused.json"), 3},
      {ShippedScenario("capsule_hdd_present.json"), 0},
      {ShippedScenario("driver_option_boot_order_reset.json"), 4},
      {Write("endless.json", R"({"hardware": {"pm_timer": {"stuck_at": "0x10", "read_limit": 1000}},
                                 "steps": [{"call": "PmTimerDelayUs", "args": [1000]}]})"),
       5},
  };
  for (const auto &C : Cases) {
    // The status is checked twice, as the process returned it and as the summary prints it, so the
    // two cannot drift apart. In the endless case the timer stands at 0x10, so a delay of 1000 us
    // cannot finish and the limit of 1000 reads has to end the run with status 5.
    const HooksimResult R = RunHooksim("--summary " + C.Args);
    EXPECT_EQ(R.Status, C.Status) << C.Args << "\n" << R.Out;
    EXPECT_NE(R.Out.find("(exit status " + std::to_string(C.Status) + ")"), std::string::npos) << R.Out;
  }
}

// Runs each scenario twice in each output mode and compares the bytes, so a clock time, a random
// number or a host pointer that differs between runs shows up here.
TEST(HooksimInputTest, TwoRunsGiveTheSameBytes) {
  for (const char *Scenario : {"capsule_accepted.json", "tbt_sync_two_controllers.json"}) {
    for (const char *Mode : {"--json", "--trace", "--summary"}) {
      const HooksimResult A = RunHooksim(std::string(Mode) + " " + ShippedScenario(Scenario));
      const HooksimResult B = RunHooksim(std::string(Mode) + " " + ShippedScenario(Scenario));
      EXPECT_EQ(A.Out, B.Out) << Scenario << " " << Mode;
      // On 64-bit Linux, stack and library addresses usually start with 0x7F, and one could be the
      // same in both runs. The search takes any number that starts so, which means a scenario
      // added here must not print such a value of its own.
      EXPECT_EQ(A.Out.find("0x7F"), std::string::npos) << "a host address in " << Scenario << " " << Mode;
    }
  }
}

// The letter 200 is byte 0xC8, which alone is neither ASCII nor valid UTF-8. The report has to
// carry it as the four characters \xC8, and the capsule still has to be accepted.
TEST(HooksimInputTest, ARecordLetterThatIsNoTextIsShownEscapedAndTheDecisionKept) {
  const std::string Path = Write("letter.json", R"({
    "boot_mode": "BOOT_ON_FLASH_UPDATE",
    "capsule": {"build": {"files": [{"kind": "bios_image", "image": {"release_letter": 200}}]}},
    "variables": [{"name": "MorvatSecurityConfig", "guid": "gSecurityConfigVariableGuid", "fields": {"RollbackPrevention": 1}}],
    "build_id": "K4MZA52W",
    "steps": [{"hook": "0x10015", "phase": 1}]})");
  const HooksimResult R = RunHooksim("--json " + Path);
  EXPECT_EQ(R.Status, 0) << R.Out.substr(0, 500);
  // This parse throws if the output is not valid JSON, so a raw 0xC8 in it would fail the test
  // here.
  const nlohmann::json J = nlohmann::json::parse(R.Out);
  const nlohmann::json &Boot = J["boots"][0];
  EXPECT_EQ(Boot["end"], "completed");
  EXPECT_EQ(Boot["capsule"]["decision"], "accepted");
  // Stays false when no roll-back event is found, so a missing event fails the test just as a
  // wrongly written letter does.
  bool Escaped = false;
  for (const auto &E : Boot["events"]) {
    if (E["kind"] == "capsule" && E["data"].value("test", "") == "roll-back rule") Escaped = E["data"]["image_letter"] == "\\xC8";
  }
  EXPECT_TRUE(Escaped) << R.Out.substr(0, 2000);
}

}  // namespace

namespace {

// --hw shows the raw accesses whichever field describes the hardware.
TEST(HooksimInputTest, HwShowsRawAccessesForTheThunderboltFieldToo) {
  // Counts the raw access lines by the tag they carry in the trace. Moving on by one character
  // after each match keeps the search from finding the same one again.
  const auto Count = [](const std::string &Out) {
    size_t N = 0;
    for (size_t At = 0; (At = Out.find("] hw ", At)) != std::string::npos; ++At) ++N;
    return N;
  };
  const std::string Scenario = ShippedScenario("tbt_sync_two_controllers.json");
  EXPECT_GT(Count(RunHooksim("--trace --hw " + Scenario).Out), 100u);
  EXPECT_EQ(Count(RunHooksim("--trace " + Scenario).Out), 0u);
}

}  // namespace
