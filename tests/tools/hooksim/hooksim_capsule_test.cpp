// hooksim on flash-update boots: the shipped capsule scenarios tell their story (each test
// with its values, the decision, the refusal sequence in simulated time), capsule files and
// key files named beside a scenario are found, and bad capsule fields stop the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "host/capsule/capsule_builder.h"

#include "tests/support/hooksim_run.h"

namespace {

using Result = sim::testing::HooksimResult;
// Runs hooksim on flash-update scenarios and checks the first boot of the JSON report: the
// decision and its reason, the checks made in order, how and when the boot ended, and which
// variables changed. Boot() runs a shipped scenario and Checks() boils its events down to one line
// per check; other tests write scenarios, keys and capsules of their own to the temporary
// directory. The exit status tells the outcomes apart: 0 when the boot goes on, 3 when the capsule
// is refused, 2 when the scenario file itself is rejected.
const auto &Hooksim = sim::testing::RunHooksim;

// The JSON report's boot; Status is the exit status the scenario must give.
nlohmann::json Boot(const std::string &Scenario, int Status = 0) {
  // The --json in the arguments also keeps RunHooksim from adding --trace, which would ask for a
  // different output.
  const Result R = Hooksim("--json " + std::string(PROJECT_SOURCE_DIR) + "/scenarios/" + Scenario);
  // EXPECT, because ASSERT cannot be used in a function that returns a value; the output is parsed
  // even after a wrong status.
  EXPECT_EQ(R.Status, Status) << R.Out;
  return nlohmann::json::parse(R.Out)["boots"][0];
}

// The checks of the capsule's shape that come before the roll-back rule, when all pass.
const std::vector<std::string> kShape = {"one reading: passes", "signed content: passes", "steady record: passes"};
std::vector<std::string> AfterShape(std::vector<std::string> Later) {
  std::vector<std::string> All = kShape;
  All.insert(All.end(), Later.begin(), Later.end());
  return All;
}

// The capsule checks of a boot, as "test: passes|refused".
std::vector<std::string> Checks(const nlohmann::json &Boot) {
  std::vector<std::string> Out;
  for (const auto &E : Boot["events"]) {
    // Other capsule events are skipped. The order of the checks is kept, so in a refused boot the
    // last entry is the check that refused.
    if (E["kind"] == "capsule" && E["data"]["op"] == "check") {
      Out.push_back(E["data"]["test"].get<std::string>() + ": " + (E["data"]["passes"].get<bool>() ? "passes" : "refused"));
    }
  }
  return Out;
}

// The policy by field name holds the bytes the same policy given as hex holds.
TEST(HooksimCapsuleTest, ThePolicyByFieldNameIsTheSameBytesAsByHex) {
  const std::string Policy = R"("name": "MorvatSecureFlashSecurityPolicy", "guid": "gSecureFlashPolicyVariableGuid")";
  const std::string Digest = "31 69 09 62 8E 22 DB FD 55 D4 32 E4 16 01 8F 62 2F 1C DA 23 BB 33 7A 16 C1 8A BE 14 50 EA B7 56";
  // Four bytes of flags with the low byte first, one byte for ExpectedDigestValid, 32 of digest
  // and three zeros make the 40 bytes expected below. ByName does not mention the last three, yet
  // must come out at the same length.
  const std::string ByHex = "{\"variables\": [{" + Policy + ", \"hex\": \"01 00 00 00 01 " + Digest + " 00 00 00\"}]}";
  const std::string ByName = "{\"variables\": [{" + Policy +
                             ", \"fields\": {\"RequiredImageFlags\": 1, \"ExpectedDigestValid\": 1, \"ExpectedDigest\": \"" + Digest +
                             "\"}}]}";
  std::vector<std::string> Shown;
  for (const std::string &Text : {ByHex, ByName}) {
    const std::string Path = ::testing::TempDir() + "policy_fields.json";
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // hooksim starts. The second pass overwrites the first file.
    std::ofstream(Path) << Text;
    const Result R = Hooksim("--summary " + Path);
    ASSERT_EQ(R.Status, 0) << R.Out;
    const size_t At = R.Out.find("\"MorvatSecureFlashSecurityPolicy\"");
    // substr throws when At is npos, so a missing name has to stop the test first.
    ASSERT_NE(At, std::string::npos) << R.Out;
    // Takes the text from the variable's name to the end of its line, the part that must be equal
    // for both spellings.
    Shown.push_back(R.Out.substr(At, R.Out.find('\n', At) - At));
  }
  EXPECT_EQ(Shown[0], Shown[1]);
  // 31690962 is the first four bytes of Digest.
  EXPECT_NE(Shown[0].find("40 bytes: RequiredImageFlags 0x00000001, ExpectedDigestValid 1, ExpectedDigest 31690962"), std::string::npos)
      << Shown[0];
}

TEST(HooksimCapsuleTest, RollbackOnAWBuildIsRefusedWithTheMessageFiveSecondsAndAShutdown) {
  const auto B = Boot("capsule_rollback_refused.json", 3);
  EXPECT_EQ(B["capsule"]["decision"], "refused");
  EXPECT_NE(B["capsule"]["reason"].get<std::string>().find("roll-back rule"), std::string::npos) << B["capsule"];
  EXPECT_EQ(B["end"], "reset: EfiResetShutdown");
  EXPECT_EQ(B["time_us"], 5000000);
  EXPECT_EQ(Checks(B), AfterShape({"roll-back rule: refused"}));
  bool Message = false;
  for (const auto &E : B["events"]) {
    if (E["kind"] == "capsule" && E["data"].value("test", "") == "roll-back rule") {
      EXPECT_EQ(E["data"]["image_version"], 501);
      EXPECT_EQ(E["data"]["running_version"], 502);
      EXPECT_EQ(E["data"]["image_letter"], "W");
      EXPECT_EQ(E["data"]["running_letter"], "W");
    }
    if (E["kind"] == "screen" && E["data"]["op"] == "output") {
      EXPECT_EQ(E["data"]["text"], "Secure Flash Authentication failed!");
      EXPECT_EQ(E["time_us"], 0);
      Message = true;
    }
  }
  EXPECT_TRUE(Message);
}

TEST(HooksimCapsuleTest, AnAcceptedCapsulePassesAllThreeTestsAndTheBootGoesOn) {
  const auto B = Boot("capsule_accepted.json");
  EXPECT_EQ(B["capsule"]["decision"], "accepted");
  EXPECT_EQ(B["end"], "completed");
  EXPECT_EQ(Checks(B), AfterShape({"roll-back rule: passes", "flags test: passes", "digest requirement: passes",
                                    "digest comparison: passes", "image binding: passes"}));
  EXPECT_TRUE(B["variables_changed"].empty());
}

TEST(HooksimCapsuleTest, ACapsuleSignedWithAnotherKeyIsRefusedOnItsDigest) {
  const auto B = Boot("capsule_wrong_key.json", 3);
  EXPECT_EQ(B["capsule"]["decision"], "refused");
  EXPECT_NE(B["capsule"]["reason"].get<std::string>().find("digest comparison"), std::string::npos) << B["capsule"];
  EXPECT_EQ(B["end"], "reset: EfiResetShutdown");
  EXPECT_EQ(Checks(B).back(), "digest comparison: refused");
  for (const auto &E : B["events"]) {
    if (E["kind"] == "signature") EXPECT_EQ(E["data"]["status"], "0x800000000000001A");  // EFI_SECURITY_VIOLATION
    if (E["kind"] == "capsule" && E["data"].value("test", "") == "digest comparison") {
      // The signature did not verify, so there is no digest to compare and the check refuses for
      // that reason, not because two digests differ.
      EXPECT_TRUE(E["data"]["yielded"].is_null());
      EXPECT_NE(E["data"]["expected"], std::string(64, '0'));
      EXPECT_EQ(E["data"]["reason"], "no signature digest");
    }
  }
  // Exactly one change, and the size must hold before element 0 is read.
  ASSERT_EQ(B["variables_changed"].size(), 1u);
  EXPECT_EQ(B["variables_changed"][0]["name"], "CapsuleUpdateData");
  EXPECT_EQ(B["variables_changed"][0]["change"], "deleted");
}

// Forged capsules, each refused by the test named, for the reason given, with the refusal
// sequence: the capsule variable deleted, the message, five seconds, the shutdown.
TEST(HooksimCapsuleTest, ForgedCapsulesAreRefusedForTheirReason) {
  struct Case {
    const char *Scenario;
    std::vector<std::string> Checks;
    const char *Reason;
  };
  const Case Cases[] = {
      {"capsule_grafted_signature.json", AfterShape({"roll-back rule: passes", "flags test: passes", "digest requirement: passes",
                                                     "digest comparison: passes", "image binding: refused"}),
       "signature not of this image"},
      {"capsule_policy_removed.json",
       AfterShape({"roll-back rule: passes", "flags test: passes", "digest requirement: passes", "digest comparison: refused"}),
       "policy absent"},
      {"capsule_zero_digest_unsigned.json",
       AfterShape({"roll-back rule: passes", "flags test: passes", "digest requirement: passes", "digest comparison: refused"}),
       "no signature digest"},
      // The file a firmware-file-system reader takes is the forged one.
      {"capsule_deleted_genuine_file.json", AfterShape({"roll-back rule: passes", "flags test: passes", "digest requirement: passes",
                                                        "digest comparison: passes", "image binding: refused"}),
       "signature not of this image"},
      // More than one reading.
      {"capsule_two_capsules.json", {"one reading: refused"}, "two capsules"},
      {"capsule_two_bios_files.json", {"one reading: refused"}, "two BIOS image files"},
      {"capsule_two_bios_entries.json", {"one reading: refused"}, "two Bios entries"},
      // Content no signature covers.
      {"capsule_unsigned_ec_entry.json", {"one reading: passes", "signed content: refused"}, "unsigned package entry"},
      {"capsule_unsigned_second_volume.json", {"one reading: passes", "signed content: refused"}, "bytes after the volume"},
  };
  for (const Case &C : Cases) {
    const auto B = Boot(C.Scenario, 3);
    EXPECT_EQ(B["capsule"]["decision"], "refused") << C.Scenario;
    // The summary's reason names the test that refused.
    EXPECT_EQ(B["capsule"]["reason"].get<std::string>().rfind(C.Checks.back().substr(0, C.Checks.back().find(':')), 0), 0u)
        << B["capsule"];
    EXPECT_EQ(B["end"], "reset: EfiResetShutdown") << C.Scenario;
    EXPECT_EQ(B["time_us"], 5000000) << C.Scenario;
    EXPECT_EQ(Checks(B), C.Checks) << C.Scenario;
    std::string Reason;
    for (const auto &E : B["events"]) {
      if (E["kind"] == "capsule" && E["data"].value("passes", true) == false) Reason = E["data"].value("reason", "");
    }
    EXPECT_EQ(Reason, C.Reason) << C.Scenario;
    ASSERT_EQ(B["variables_changed"].size(), 1u) << C.Scenario;
    EXPECT_EQ(B["variables_changed"][0]["change"], "deleted") << C.Scenario;
  }
}

TEST(HooksimCapsuleTest, CapsuleUpdateDataHddMeansNothingIsDone) {
  const auto B = Boot("capsule_hdd_present.json");
  EXPECT_EQ(B["capsule"]["decision"], "not examined");
  EXPECT_NE(B["capsule"]["reason"].get<std::string>().find("CapsuleUpdateDataHDD exists"), std::string::npos);
  EXPECT_EQ(B["end"], "completed");
  EXPECT_TRUE(B["variables_changed"].empty());
  int Reads = 0;
  // The conditional covers the whole && expression, so each variable "get" adds 1 and any other
  // event 0.
  for (const auto &E : B["events"]) Reads += E["kind"] == "variable" && E["data"]["op"] == "get" ? 1 : 0;
  // One read in the whole boot: finding CapsuleUpdateDataHDD ends the work before another variable
  // is looked at.
  EXPECT_EQ(Reads, 1);
}

TEST(HooksimCapsuleTest, ACapsuleFileAndAKeyFileBesideTheScenarioAreUsed) {
  // A directory of this process's own: tests run in parallel and share the temporary directory.
  const std::string Dir = ::testing::TempDir() + "/hooksim_capsule_" + std::to_string(getpid());
  std::filesystem::create_directories(Dir);
  // A new key on every run, so the signature has no fixed bytes to compare with; the test relies
  // on the digest the builder returns.
  const mkcapsule::RsaKey Key = mkcapsule::RsaKey::Generate();
  std::ofstream(Dir + "/capsule_key.pem") << Key.PublicPem();
  const mkcapsule::BuiltCapsule C = mkcapsule::BuildCapsule(mkcapsule::BiosFileCapsule({'5', '3', 'W', 3}, Key));
  // Binary mode keeps the capsule's bytes as they are, and the stream is closed before hooksim
  // reads the file.
  std::ofstream(Dir + "/update.cap", std::ios::binary).write(reinterpret_cast<const char *>(C.Bytes.data()), C.Bytes.size());
  // Both files are named without a directory, and hooksim is not started in Dir, so they are found
  // only if names are resolved against the scenario's own folder. In nlohmann's brace lists the
  // extra braces around the entries of "variables" and "steps" make arrays of one object. The 278
  // zeros are the hex of 139 zero bytes.
  const nlohmann::json Scenario = {
      {"boot_mode", "BOOT_ON_FLASH_UPDATE"},
      {"capsule", {{"file", "update.cap"}}},
      {"protocols", {"gBootManagerCallbackProtocolGuid",
                     {{"guid", "gCapsuleSignatureProtocolGuid"}, {"config", {{"public_key_file", "capsule_key.pem"}}}}}},
      {"variables", {{{"name", "MorvatSecurityConfig"}, {"guid", "gSecurityConfigVariableGuid"}, {"hex", std::string(139 * 2, '0')}}}},
      {"steps", {{{"hook", "0x10015"}, {"phase", 1}}}}};
  std::ofstream(Dir + "/file_capsule.json") << Scenario.dump();
  const Result R = Hooksim("--json " + Dir + "/file_capsule.json");
  // Stops with hooksim's own message, where parsing an error text as JSON would only throw.
  ASSERT_EQ(R.Status, 0) << R.Out;
  const auto B = nlohmann::json::parse(R.Out)["boots"][0];
  EXPECT_EQ(B["capsule"]["decision"], "accepted");
  bool Decoded = false;
  for (const auto &E : B["events"]) {
    // A match needs both files: the digest comes from the signature in update.cap, read with the
    // key in capsule_key.pem. ImageDigest is dereferenced, so the builder must have set it, as it
    // must for this signed capsule.
    if (E["kind"] == "signature") Decoded = E["data"]["digest"] == mkcapsule::ToHex(*C.ImageDigest);
  }
  EXPECT_TRUE(Decoded);
}

TEST(HooksimCapsuleTest, BadCapsuleFieldsStopTheFileAndNameTheField) {
  const std::string Dir = ::testing::TempDir() + "/hooksim_capsule_" + std::to_string(getpid());
  std::filesystem::create_directories(Dir);
  const std::pair<std::string, std::string> Cases[] = {
      {R"({"capsule": {"file": "no-such.cap"}})", "capsule.file: no-such.cap: cannot open the file: No such file or directory"},
      {R"({"capsule": {"build": {"files": [{"kind": "bios"}]}}})", "capsule.build.files[0].kind"},
      {R"({"capsule": {"build": {"files": [{"kind": "bios_image", "image": {"sise": 1}}]}}})",
       "capsule.build.files[0].image.sise: unknown field"},
      {R"({"build_id": "K4MZA52"})", "build_id: expected eight letters or digits"},
      {R"({"boots": [{"build_id": "K4MZA52W!"}]})", "boots[0].build_id"},
      {R"({"protocols": [{"guid": "gCapsuleSignatureProtocolGuid", "config": {"key": "x"}}]})",
       "protocols[0].config.key: unknown field"},
      {R"({"protocols": [{"guid": "gCapsuleSignatureProtocolGuid", "config": {"digest": "12"}}]})",
       "protocols[0].config.digest: expected 32 bytes"},
  };
  for (const auto &[Text, Expected] : Cases) {
    std::ofstream(Dir + "/bad_capsule.json") << Text;
    const Result R = Hooksim(Dir + "/bad_capsule.json");
    EXPECT_EQ(R.Status, 2) << Text << "\n" << R.Out;
    EXPECT_NE(R.Out.find(Expected), std::string::npos) << Text << "\n" << R.Out;
    EXPECT_EQ(R.Out.find("Boot 1"), std::string::npos) << "nothing may run";
  }
}

}  // namespace
