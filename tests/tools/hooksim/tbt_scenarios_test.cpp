// The shipped Thunderbolt scenarios tell their story (each controller's outcome, what was
// written, the status returned, the simulated time), and bad record fields and bad
// "thunderbolt" fields are refused with the file, the field and what was expected.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/hooksim_run.h"

namespace {

using Result = sim::testing::HooksimResult;
// Binds a reference to the shared helper, so calls below read like a command line: one string of
// arguments in, the exit status and the captured output back in a Result.
const auto &Hooksim = sim::testing::RunHooksim;

// Collects the text of the "story" events in report order and skips the other kinds. Boot is
// const, so its [] cannot add a missing key: "events" has to be present, and "kind" in each event,
// before this is called.
std::vector<std::string> Story(const nlohmann::json &Boot) {
  std::vector<std::string> Out;
  for (const auto &E : Boot["events"]) {
    if (E["kind"] == "story") Out.push_back(E["text"]);
  }
  return Out;
}

// Takes the first "handler" event only. A boot without one gives an empty string, which makes the
// comparison with the expected status fail with a readable message.
std::string Returned(const nlohmann::json &Boot) {
  for (const auto &E : Boot["events"]) {
    if (E["kind"] == "handler") return E["text"];
  }
  return "";
}

// Matches a phrase anywhere inside a line, so expectations can leave out times and surrounding
// words. It says nothing about the order of the lines or how often the phrase occurs.
bool Has(const std::vector<std::string> &Lines, const std::string &Phrase) {
  for (const std::string &L : Lines) {
    if (L.find(Phrase) != std::string::npos) return true;
  }
  return false;
}

TEST(TbtScenariosTest, EachShippedScenarioTellsItsControllersAndItsOutcome) {
  // What one boot of a scenario must report. Story phrases are looked up one by one and further
  // lines are allowed, while Returned and Changed are compared whole.
  struct BootCase {
    std::vector<std::string> Story;  // parts of story lines, each must appear
    std::string Returned;
    // The lower end of a half-open window: 2550000 accepts 2550000 up to 2554999, and 0 accepts
    // anything under 5000.
    uint64_t TimeUs;                 // simulated time of the boot, to 5 ms
    // Names of the changed variables in the order the report gives them. An empty list is a check
    // too: it demands that no variable changed.
    std::vector<std::string> Changed;
  };
  // One entry per scenario file and, within it, one BootCase per simulated boot, in order.
  // tbt_sync_after_change.json has two: the first changes the level but leaves the request raised,
  // the second finds level 2 already set and clears the request.
  const struct {
    const char *File;
    std::vector<BootCase> Boots;
  } Cases[] = {
      {"tbt_sync_two_controllers.json",
       {{{"controller behind 00:1C.4: changed from 1 to 2", "bus 0x70 lent", "present after 300 ms", "left the bus after 50 ms",
          "back on the bus after 1000 ms", "restored: pad GPP_B5 back to 0", "controller behind 00:01.0: already at level 2",
          "bus numbers are kept (secondary bus 0x3A)", "restart notice posted", "TbtSecurityLevel 0x00 -> 0x02"},
         "TbtSyncSecurityLevel returned EFI_SUCCESS", 2550000, {"Setup", "TbtEnumerationModeSync"}}}},
      {"tbt_sync_set_refused.json",
       {{{"refused the change from 1", "restored: power-button event enabled (PM1 enable 0x0121)",
          "restored: EC flag dropped (EC register 0x01 = 0x02)", "restored: bus numbers of 00:1C.4 back to 0",
          "nothing written: the request stays raised"},
         "TbtSyncSecurityLevel returned EFI_WRITE_PROTECTED", 15620000, {}}}},
      {"tbt_sync_never_appears.json",
       {{{"never appeared", "not present within the 1000 ms time-out", "restored: pad GPP_B5 back to 0"},
         "TbtSyncSecurityLevel returned EFI_TIMEOUT", 1100000, {}}}},
      {"tbt_sync_no_request.json", {{{"no request (TbtEnumerationModeSync = 0x00): nothing touched"},
                                     "TbtSyncSecurityLevel returned EFI_SUCCESS", 0, {}}}},
      {"tbt_sync_after_change.json",
       {{{"changed from 1 to 2", "POST_MESSAGE_PROTOCOL is not installed", "the request stays raised"},
         "TbtSyncSecurityLevel returned EFI_NOT_FOUND", 2550000, {}},
        {{"controller behind 00:1C.4: already at level 2", "request cleared", "TbtSecurityLevel 0x00 -> 0x02"},
         "TbtSyncSecurityLevel returned EFI_SUCCESS", 1200000, {"Setup", "TbtEnumerationModeSync"}}}},
  };
  for (const auto &C : Cases) {
    // Adds the file name to each failure below, since the same assertion lines serve all the
    // scenarios.
    SCOPED_TRACE(C.File);
    // The path is built from the source directory given at compile time, so the test does not
    // depend on the directory it is started in.
    const Result R = Hooksim("--json " + std::string(PROJECT_SOURCE_DIR) + "/scenarios/" + C.File);
    // This has to be fatal: after a failed run the output may not be JSON, and the parse on the
    // next line would throw instead of showing what the tool said.
    ASSERT_EQ(R.Status, 0) << R.Out;
    const nlohmann::json Report = nlohmann::json::parse(R.Out);
    // The loop indexes the report by the expected boots, so the counts must agree first. The check
    // also catches a scenario that runs more boots than the table describes.
    ASSERT_EQ(Report["boots"].size(), C.Boots.size());
    for (size_t I = 0; I < C.Boots.size(); ++I) {
      const nlohmann::json &Boot = Report["boots"][I];
      const BootCase &B = C.Boots[I];
      EXPECT_EQ(Boot["end"], "completed");
      EXPECT_EQ(Boot["pool_outstanding"], 0);
      const std::vector<std::string> Lines = Story(Boot);
      for (const std::string &Phrase : B.Story) EXPECT_TRUE(Has(Lines, Phrase)) << "boot " << I + 1 << ": " << Phrase;
      EXPECT_EQ(Returned(Boot), B.Returned);
      EXPECT_GE(Boot["time_us"].get<uint64_t>(), B.TimeUs);
      EXPECT_LT(Boot["time_us"].get<uint64_t>(), B.TimeUs + 5000);
      std::vector<std::string> Changed;
      for (const auto &V : Boot["variables_changed"]) Changed.push_back(V["name"]);
      // Vector equality covers names, order and count, so one unexpected extra write fails here
      // even when the expected ones are all present.
      EXPECT_EQ(Changed, B.Changed);
      // Holds for each boot, including those whose handler returns an error: a refused or
      // timed-out sync must still report no event of kind "misuse".
      for (const auto &E : Boot["events"]) EXPECT_NE(E["kind"], "misuse") << E["text"];
    }
  }
}

TEST(TbtScenariosTest, BadFieldsNameTheFileAndFieldAndRunNothing) {
  // A fragment without its braces, so each case can wrap it and append the one bad field under
  // test.
  const std::string Setup = R"("name": "Setup", "guid": "gSetupVariableGuid")";
  // A valid root port at 00:1C.4 for the cases whose fault lies elsewhere. It leaves out
  // secondary_bus, which the conflict case relies on: the message then shows 0x00 here against the
  // 5 given under "hardware".
  const std::string Port = R"("root_ports": [{"at": "00:1C.4"}])";
  // Text is a whole scenario, and Expected is the part of the message that follows the file name.
  // Where a message gives a byte range, both ends are included: the 32-byte digest starting at
  // byte 5 ends at 5 + 32 - 1 = 36, so a 5-byte record, bytes 0 to 4, cannot hold it.
  const struct {
    std::string Text;
    const char *Expected;
  } Cases[] = {
      {R"({"variables": [{"name": "X", "fields": {"A": 1}}]})", "variables[0].fields: no record layout is known"},
      {"{\"variables\": [{" + Setup + R"(, "fields": {"TbtLevel": 1}}]})", "variables[0].fields.TbtLevel: unknown field of Setup"},
      {"{\"variables\": [{" + Setup + R"(, "fields": {"TbtPresenceTimeoutMs": 65536}}]})",
       "variables[0].fields.TbtPresenceTimeoutMs: expected a number of at most 65535"},
      {"{\"variables\": [{" + Setup + R"(, "hex": "00 00 00 00", "fields": {"TbtSecurityLevel": 2}}]})",
       "variables[0].fields.TbtSecurityLevel: lies at bytes 1311-1311, beyond the record's 4 bytes"},
      {R"({"hobs": [{"guid": "gTbtInfoHobGuid", "fields": {"Controllers": [{}, {}, {}]}}]})",
       "hobs[0].fields.Controllers: expected an array of up to 2 objects"},
      {R"({"hobs": [{"guid": "gTbtInfoHobGuid", "fields": {"Controllers": [{"ForcePowerPin": 1}]}}]})",
       "hobs[0].fields.Controllers[0].ForcePowerPin: unknown field"},
      {R"({"hobs": [{"raw": "00", "fields": {}}]})", "hobs[0].fields: a raw HOB takes its bytes as they are"},
      {R"({"thunderbolt": {"pci": 1}})", "thunderbolt.pci: unknown field"},
      {R"({"thunderbolt": {"root_ports": [{"at": "01:1C.4"}]}})", "thunderbolt.root_ports[0].at: expected a root port on bus 0"},
      {R"({"thunderbolt": {"root_ports": [{"at": "00:1C.4"}, {"at": "00:1c.4"}]}})", "thunderbolt.root_ports[1].at: a second root port"},
      {"{\"thunderbolt\": {" + Port + R"(, "controllers": [{"behind": "00:1D.0"}]}})",
       "thunderbolt.controllers[0].behind: 00:1D.0 is not one of the root_ports"},
      {"{\"thunderbolt\": {" + Port + R"(, "controllers": [{"behind": "00:1C.4", "power_pad": "GPP_B26"}]}})",
       "thunderbolt.controllers[0].power_pad: no pad \"GPP_B26\""},
      {"{\"thunderbolt\": {" + Port + R"(, "controllers": [{"behind": "00:1C.4", "power_pad": "0x04010005"}]}})",
       "thunderbolt.controllers[0].power_pad: 0x04010005 is not a pad of this PCH"},
      {"{\"thunderbolt\": {" + Port + R"(, "controllers": [{"behind": "00:1C.4", "power_level": 2}]}})",
       "thunderbolt.controllers[0].power_level: expected a number of at most 1"},
      // The secure-flash policy's digest is a field of bytes.
      {R"({"variables": [{"name": "MorvatSecureFlashSecurityPolicy", "guid": "gSecureFlashPolicyVariableGuid",
           "fields": {"ExpectedDigest": "00 11"}}]})",
       "variables[0].fields.ExpectedDigest: expected 32 bytes, as hex (\"01 AB ...\") or an array of bytes, got 2"},
      {R"({"variables": [{"name": "MorvatSecureFlashSecurityPolicy", "guid": "gSecureFlashPolicyVariableGuid",
           "fields": {"ExpectedDigest": "0g"}}]})",
       "variables[0].fields.ExpectedDigest: expected 32 bytes, as hex (\"01 AB ...\") or an array of bytes, got the character 'g'"},
      {R"({"variables": [{"name": "MorvatSecureFlashSecurityPolicy", "guid": "gSecureFlashPolicyVariableGuid",
           "fields": {"ExpectedDigest": [1, 2, 300]}}]})",
       "variables[0].fields.ExpectedDigest[2]: expected a number of at most 255"},
      {R"({"variables": [{"name": "MorvatSecureFlashSecurityPolicy", "guid": "gSecureFlashPolicyVariableGuid", "hex": "00 00 00 00 01",
           "fields": {"ExpectedDigest": "00000000000000000000000000000000000000000000000000000000000000AA"}}]})",
       "variables[0].fields.ExpectedDigest: lies at bytes 5-36, beyond the record's 5 bytes"},
      // An older key name beside the one it stands for, and a root port given both ways.
      {R"({"thunderbolt": {"lpc_device_id": "0xA305", "pch_device_id": "0xA305"}})",
       "thunderbolt.pch_device_id: the same as lpc_device_id (an older name for it)"},
      {R"({"hardware": {"pch": {"root_port_functions": [], "root_port_function_maps": []}}})",
       "hardware.pch.root_port_functions: the same as root_port_function_maps"},
      {R"({"hardware": {"root_ports": [{"at": "00:1C.4", "thunderbolt": {"pad_owner": 1, "pad_ownership": 1}}]}})",
       "hardware.root_ports[0].thunderbolt.pad_owner: the same as pad_ownership"},
      {R"({"hardware": {"root_ports": [{"at": "00:1C.4", "device": 28, "function": 4}]}})",
       "hardware.root_ports[0]: give the root port as \"at\", or as \"device\" and \"function\", not both"},
      {R"({"hardware": {"root_ports": [{"at": "00:1C.4"}, {"device": 28, "function": 4}]}})",
       "hardware.root_ports[1]: a second root port at 00:1C.4"},
      // Both fields describing one root port, or the PCH, differently.
      {"{\"hardware\": {\"root_ports\": [{\"at\": \"00:1C.4\", \"secondary_bus\": 5}]}, \"thunderbolt\": {" + Port + "}}",
       "thunderbolt.root_ports[0].secondary_bus: root port 00:1C.4 is described differently in (top).hardware.root_ports[0]: "
       "secondary_bus 0x00 here, 0x05 there"},
      {"{\"boots\": [{\"hardware\": {\"root_ports\": [{\"at\": \"00:1C.4\", \"thunderbolt\": {\"answer_ms\": 30}}]}, "
       "\"thunderbolt\": {" + Port + R"(, "controllers": [{"behind": "00:1C.4"}]}}]})",
       "boots[0].thunderbolt.controllers[0].answer_ms: root port 00:1C.4 is described differently in "
       "boots[0].hardware.root_ports[0].thunderbolt: answer_ms 20 here, 30 there"},
      {"{\"hardware\": {\"root_ports\": [{\"at\": \"00:1C.4\"}]}, \"thunderbolt\": {" + Port +
           R"(, "controllers": [{"behind": "00:1C.4"}]}})",
       "thunderbolt.controllers[0]: root port 00:1C.4 is described differently in (top).hardware.root_ports[0]: "
       "a controller here, no controller there"},
      {R"({"hardware": {"pch": {"lpc_device_id": "0x9D84"}}, "thunderbolt": {"pm1_enable": "0x0100"}})",
       "thunderbolt: the PCH's LPC device id is described differently in (top).hardware.pch.lpc_device_id: 0xA305 (the default) here"},
  };
  // Gives each case a file of its own, so the path looked for in the output can only belong to
  // that case.
  int N = 0;
  for (const auto &C : Cases) {
    const std::string Path = ::testing::TempDir() + "tbt_bad" + std::to_string(N++) + ".json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it. A named stream would need an explicit close here.
    std::ofstream(Path) << C.Text;
    const Result R = Hooksim(Path);
    // The checks in this loop are non-fatal, so one wrong message does not hide the results of the
    // remaining cases.
    EXPECT_EQ(R.Status, 2) << C.Text;
    EXPECT_NE(R.Out.find(Path + ": "), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find(C.Expected), std::string::npos) << C.Expected << "\n" << R.Out;
    // A refusal must come before any hook is run, so even one "hook 0x" line ahead of the error
    // message counts as a failure.
    EXPECT_EQ(R.Out.find("hook 0x"), std::string::npos) << "nothing may run: " << R.Out;
  }
}

// Whichever field describes the platform, and with both describing it alike, the sync is told
// the same, step by step (the hardware field's embedded controller takes its time, so the
// times may differ).
TEST(TbtScenariosTest, EitherFieldOrBothTellTheSameSync) {
  // Runs a scenario and returns the story of its first boot without the leading times. The lambda
  // hides the function of the same name, which is why the loop below has to call it as ::Story.
  const auto Story = [](const std::string &Scenario) {
    const Result R = Hooksim("--json " + Scenario);
    // A fatal assertion cannot be used here, because it returns without a value and this lambda
    // returns a vector. The output is cut to 2000 characters to keep a failure readable.
    EXPECT_EQ(R.Status, 0) << R.Out.substr(0, 2000);
    std::vector<std::string> Lines;
    for (const std::string &L : ::Story(nlohmann::json::parse(R.Out)["boots"][0])) {
      const size_t Step = L.find(" s  ");
      // Strips the time only when nothing but blanks, digits and dots stand before the " s  ". In
      // "  0.300 s  pad set" the match is at 7 and the first other character, the s, at 8, so the
      // text from 11 on, "pad set", is kept. A line with " s  " later in its wording has an
      // earlier letter and stays whole.
      Lines.push_back(Step != std::string::npos && L.find_first_not_of(" 0123456789.") == Step + 1 ? L.substr(Step + 4) : L);
    }
    return Lines;
  };
  const std::string Dir = std::string(PROJECT_SOURCE_DIR) + "/scenarios/";
  const std::vector<std::string> Thunderbolt = Story(Dir + "tbt_sync_two_controllers.json");
  // Guards the comparisons below, which two empty or nearly empty stories would otherwise pass.
  ASSERT_GT(Thunderbolt.size(), 30u);
  EXPECT_EQ(Story(Dir + "tbt_sync_hardware_field.json"), Thunderbolt);
  nlohmann::json Both = nlohmann::json::parse(std::ifstream(Dir + "tbt_sync_two_controllers.json"));
  // Adds the second description beside the one already in the file. The two must agree, since
  // differing descriptions are refused, as the cases of the previous test show; a change to the
  // shipped scenario may therefore need the same change here.
  Both["hardware"] = nlohmann::json::parse(R"({"root_ports": [
      {"at": "00:1C.4", "thunderbolt": {"power_pad": "0x03010005", "security_level": 1}},
      {"at": "00:01.0", "secondary_bus": "0x3A", "subordinate_bus": "0x6F", "thunderbolt": {"power_pad": "GPP_E3", "security_level": 2}}],
      "pm1_enable": "0x0121", "pch": {"root_port_function_maps": ["0x3210", "0x7654"]}})");
  const std::string Path = ::testing::TempDir() + "tbt_both_fields.json";
  std::ofstream(Path) << Both.dump();
  // Compares line by line and in order, unlike the phrase lookup of the first test, so an added,
  // missing or moved step fails.
  EXPECT_EQ(Story(Path), Thunderbolt);
}

}  // namespace
