// mkcapsule's command line: inspect tells where the driver's walk finds the image and the
// record, or where it stops, what a reader does with each file, what makes a capsule ambiguous
// and what of it no signature covers, checks the signature with a key, and says it all in its
// exit status and in JSON; every refusal is one line with its status, and no output destroys
// an input or another output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct Result {
  int Status;
  std::string Out;  // standard output and standard error together, unless Stdout sends the former elsewhere
};

Result Mkcapsule(const std::string &Args, const std::string &Stdout = "") {
  FILE *Pipe = popen((std::string(MKCAPSULE_PATH) + " " + Args + " 2>&1" + (Stdout.empty() ? "" : " >" + Stdout)).c_str(), "r");
  std::string Out;
  std::array<char, 4096> Buf;
  while (size_t N = fread(Buf.data(), 1, Buf.size(), Pipe)) Out.append(Buf.data(), N);
  return {WEXITSTATUS(pclose(Pipe)), Out};
}

std::string Contents(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

class MkcapsuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = ::testing::TempDir() + "/mkcapsule_" + std::to_string(getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Dir;
};

TEST_F(MkcapsuleTest, InspectTellsWhereTheImageAndRecordAreOrWhereTheWalkStops) {
  ASSERT_EQ(Mkcapsule("genkey --out " + Dir + "/k.pem").Status, 0);
  const struct {
    std::string Build, Expected, Result;
  } Cases[] = {
      {"--key " + Dir + "/k.pem", "file 1 at volume offset 0x298 (the BIOS image file): size 0x900018, state 0xF8 (bits 0x7: valid)", "image and record located; signature handed"},
      {"--key " + Dir + "/k.pem --package --step 2", "candidate at step 2: HeaderSize 0xF0", "image and record located"},
      {"--no-record --extension none", "no extended header: no signature block", "image located, no record; no signature"},
  };
  for (const auto &C : Cases) {
    ASSERT_EQ(Mkcapsule("build --out " + Dir + "/a.cap " + C.Build).Status, 0) << C.Build;
    const Result R = Mkcapsule("inspect " + Dir + "/a.cap");
    EXPECT_EQ(R.Status, 0) << R.Out;
    EXPECT_NE(R.Out.find(C.Expected), std::string::npos) << C.Build << "\n" << R.Out;
    EXPECT_NE(R.Out.find("result: " + C.Result), std::string::npos) << C.Build << "\n" << R.Out;
  }
  // A capsule cut short: the volume's length is bounded by the capsule's, and nothing located
  // is exit status 1.
  ASSERT_EQ(Mkcapsule("build --out " + Dir + "/a.cap").Status, 0);
  ASSERT_EQ(truncate((Dir + "/a.cap").c_str(), 4096), 0);
  const Result Cut = Mkcapsule("inspect " + Dir + "/a.cap");
  EXPECT_EQ(Cut.Status, 1) << Cut.Out;
  EXPECT_NE(Cut.Out.find("readable 0xFE0 bytes (the capsule's end, before FvLength)"), std::string::npos) << Cut.Out;
  EXPECT_NE(Cut.Out.find("runs past the readable volume: the walk ends here"), std::string::npos) << Cut.Out;
  EXPECT_NE(Cut.Out.find("result: nothing located"), std::string::npos) << Cut.Out;
}

// Capsules described field by field: the attacks on a reader's walk, shown as the walk goes;
// an ambiguous capsule, or one with content no signature covers, is exit status 1.
TEST_F(MkcapsuleTest, InspectShowsEachFilesStateAndWhatNoSignatureCovers) {
  const std::string Genuine = R"({"kind": "bios_image", "image": {"version": "53"})";
  const struct {
    std::string Description;
    int Status;
    std::vector<std::string> Expected;
  } Cases[] = {
      {R"({"files": [)" + Genuine + R"(, "state": "deleted"}, )" + Genuine + R"(, "image": {"seed": 9}}]})", 0,
       {"file 1 at volume offset 0x298 (the BIOS image file): size 0x900018, state 0xE8 (bits 0x17: deleted: a reader steps over it)",
        "the driver takes file 2, the one valid BIOS image file", "result: image and record located"}},
      {R"({"files": [)" + Genuine + R"(}, )" + Genuine + R"(}]})", 1,
       {"a second valid file of this name", "refused: ambiguous, more than one valid file named gCapsuleBiosImageFileGuid"}},
      {R"({"volume": {"file_system": "ffs2"}, "files": [{"kind": "pad", "large": true, "small_size": 32}, )" + Genuine + "}]}", 1,
       {"a pad file): the large-file attribute in an FFS2 volume: malformed, the walk ends here", "result: nothing located",
        "unsigned content (1)", "written bytes between volume offset 0x298 and the volume's end"}},
      {R"({"files": [)" + Genuine + R"(}, {"kind": "raw", "name": "3F2A5C1E-0B7D-4E29-9A61-5D8C3B0F4E72", "hex": "01"}], "trailing_length": 8})", 1,
       {"unsigned content (2)", "  file 2, 3F2A5C1E-0B7D-4E29-9A61-5D8C3B0F4E72", "  8 bytes after the volume's FvLength"}},
  };
  for (const auto &C : Cases) {
    std::ofstream(Dir + "/d.json") << C.Description;
    ASSERT_EQ(Mkcapsule("build --json " + Dir + "/d.json --out " + Dir + "/a.cap").Status, 0) << C.Description;
    const Result R = Mkcapsule("inspect " + Dir + "/a.cap");
    EXPECT_EQ(R.Status, C.Status) << R.Out;
    for (const std::string &Line : C.Expected) EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << "\n" << R.Out;
  }
}

// --key: whether the signature is the key's, and over which bytes; --json says the same.
TEST_F(MkcapsuleTest, InspectChecksTheSignatureWithTheSignersKey) {
  ASSERT_EQ(Mkcapsule("genkey --out " + Dir + "/k.pem --public " + Dir + "/k.pub.pem").Status, 0);
  ASSERT_EQ(Mkcapsule("genkey --out " + Dir + "/other.pem").Status, 0);
  std::ofstream(Dir + "/elsewhere.json") << R"({"signature": {"key_file": ")" + Dir + R"(/k.pem", "digest": ")" +
                                                std::string(64, 'a') + R"("}, "files": [{"kind": "bios_image"}]})";
  const struct {
    std::string Build, Key;
    int Status;
    const char *Line;
  } Cases[] = {
      {"--key " + Dir + "/k.pem", "k.pub.pem", 0,
       "verifies: it signs the SHA-256 digest of the BIOS image, capsule bytes 0x2D0 to 0x9002CF (0x900000 bytes)"},
      {"--key " + Dir + "/k.pem", "k.pem", 0, "the certificate's public key (capsule offset 0xB8) is this key's"},
      {"--key " + Dir + "/k.pem", "other.pem", 1, "fails: the signature at capsule offset 0x1B8 is no RSA-2048 PKCS#1 v1.5 signature"},
      {"--json " + Dir + "/elsewhere.json", "k.pub.pem", 1,
       "fails: made with this key, but over other bytes than the BIOS image, capsule bytes 0x2D0 to 0x9002CF (0x900000 bytes): it "
       "signs the digest aaaa"},
      {"", "k.pub.pem", 1, "fails: the signature at capsule offset 0x1B8 is no RSA-2048"},
      {"--extension none", "k.pub.pem", 1, "the capsule hands no signature over, nothing to check"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Build + " checked with " + C.Key);
    ASSERT_EQ(Mkcapsule("build --out " + Dir + "/a.cap " + C.Build).Status, 0);
    const Result R = Mkcapsule("inspect " + Dir + "/a.cap --key " + Dir + "/" + C.Key);
    EXPECT_EQ(R.Status, C.Status) << R.Out;
    EXPECT_NE(R.Out.find(C.Line), std::string::npos) << R.Out;
  }

  ASSERT_EQ(Mkcapsule("build --out " + Dir + "/a.cap --key " + Dir + "/k.pem --image-flags 3").Status, 0);
  const Result R = Mkcapsule("inspect --json " + Dir + "/a.cap --key " + Dir + "/k.pub.pem");
  ASSERT_EQ(R.Status, 0) << R.Out;
  const nlohmann::json J = nlohmann::json::parse(R.Out);
  EXPECT_EQ(J["image"]["offset"], 0x2D0);
  EXPECT_EQ(J["image"]["size"], 0x900000);
  EXPECT_EQ(J["record"]["version"], "53");
  EXPECT_EQ(J["record"]["image_flags"], 3);
  EXPECT_EQ(J["signature"]["offset"], 0x1B8);
  EXPECT_TRUE(J["signature_check"]["covers_image"].get<bool>());
  EXPECT_EQ(J["signature_check"]["signed_digest"], J["image"]["sha256"]);
  EXPECT_TRUE(J["ambiguity"].is_null());
  EXPECT_TRUE(J["unsigned"].empty());
  EXPECT_EQ(J["result"], "image and record located");
}

// Every refusal: one line, "mkcapsule: " and the file and the reason, never a library's text,
// and the exit status of its kind (2 bad input, 1 an output that cannot be written); an input
// named as an output is left as it was.
TEST_F(MkcapsuleTest, RefusalsAreOneLineWithTheirStatus) {
  ASSERT_EQ(Mkcapsule("genkey --out " + Dir + "/k.pem").Status, 0);
  ASSERT_EQ(Mkcapsule("build --out " + Dir + "/a.cap --key " + Dir + "/k.pem").Status, 0);
  const std::string Key = Contents(Dir + "/k.pem");
  std::filesystem::create_symlink(Dir + "/k.pem", Dir + "/link.pem");
  std::ofstream(Dir + "/not_pem.pem") << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  std::ofstream(Dir + "/syntax.json") << "{\"files\": [x]}";
  std::ofstream(Dir + "/control.json") << "{\"a\": \"\x01\"}";
  std::ofstream(Dir + "/field.json") << R"({"signature": {"digest": "00"}, "files": [{"kind": "bios_image"}]})";
  std::ofstream(Dir + "/top.json") << "[1]";
  std::ofstream(Dir + "/zero_key.json") << R"({"signature": {"key_file": "/dev/zero"}, "files": [{"kind": "bios_image"}]})";
  const std::string D = Dir + "/";
  const struct {
    std::string Args, Stdout;
    int Status;
    std::string Line;
  } Cases[] = {
      {"", "", 2, "A subcommand is required"},
      {"bogus", "", 2, "no command \"bogus\""},
      {"build --out x.cap --step 3", "", 2, "--step places the flash package header; give --package with it"},
      {"build", "", 2, "--out is required"},
      {"inspect", "", 2, "file is required"},
      {"genkey --out " + D + "k.pem --public " + D + "k.pem", "", 2, D + "k.pem: --public names the same file as --out"},
      {"build --out " + D + "k.pem --key " + D + "k.pem", "", 2,
       D + "k.pem: --out names the same file as --key: an output never overwrites an input"},
      {"build --out " + D + "link.pem --key " + D + "k.pem", "", 2, "link.pem: --out names the same file as --key"},
      {"build --out " + D + "b.cap --key /dev/zero", "", 2, "/dev/zero: larger than 64 KiB, the limit for a PEM key"},
      {"build --out " + D + "b.cap --key " + D + "not_pem.pem", "", 2, "not_pem.pem: not a PEM key"},
      {"build --out " + D + "b.cap --key " + D + "missing.pem", "", 2, "missing.pem: cannot open the file: No such file or directory"},
      {"build --out " + D + "b.cap --json " + D + "syntax.json", "", 2, "syntax.json: line 1, column 12: not valid JSON: syntax error"},
      {"build --out " + D + "b.cap --json " + D + "control.json", "", 2, "control.json: line 1, column 8: not valid JSON: "},
      {"build --out " + D + "b.cap --json " + D + "field.json", "", 2, "field.json: signature.digest: expected 32 bytes as hex"},
      {"build --out " + D + "b.cap --json " + D + "top.json", "", 2, "top.json: expected an object"},
      {"build --out " + D + "b.cap --json " + D + "zero_key.json", "", 2,
       "zero_key.json: signature.key_file: /dev/zero: larger than 64 KiB, the limit for a PEM key"},
      {"build --out " + D + "b.cap --json " + D, "", 2, ": is a directory, expected a capsule description"},
      {"build --out " + D + "no/such/dir/b.cap", "", 1, "no/such/dir/b.cap: cannot create a file in "},
      {"inspect /dev/zero", "", 2, "/dev/zero: larger than 64 MiB, the limit for a capsule"},
      {"inspect " + D, "", 2, ": is a directory, expected a capsule"},
      {"inspect " + D + "missing.cap", "", 2, "missing.cap: cannot open the file: No such file or directory"},
      {"inspect " + D + "a.cap", "/dev/full", 1, "standard output: cannot write: No space left on device"},
      {"inspect --json " + D + "a.cap", "/dev/full", 1, "standard output: cannot write: No space left on device"},
      {"build --out " + D + "b.cap", "/dev/full", 1, "standard output: cannot write: No space left on device"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Args + (C.Stdout.empty() ? "" : " >" + C.Stdout));
    const Result R = Mkcapsule(C.Args, C.Stdout);
    EXPECT_EQ(R.Status, C.Status) << R.Out;
    EXPECT_EQ(R.Out.rfind("mkcapsule: ", 0), 0u) << R.Out;
    EXPECT_NE(R.Out.find(C.Line), std::string::npos) << R.Out;
    if (C.Status == 2 || C.Stdout.empty()) EXPECT_EQ(R.Out.find('\n'), R.Out.size() - 1) << "one line: " << R.Out;
    for (const char *Library : {"json.exception", "basic_filebuf", "std::", "error:0"}) {
      EXPECT_EQ(R.Out.find(Library), std::string::npos) << R.Out;
    }
  }
  EXPECT_EQ(Contents(Dir + "/k.pem"), Key);
  EXPECT_TRUE(std::filesystem::is_symlink(Dir + "/link.pem"));
}

// Outputs go through a temporary file that is renamed over the output, so nothing is left
// beside them; a link is followed; the private key is its owner's alone.
TEST_F(MkcapsuleTest, OutputsAreWrittenWholeAndThePrivateKeyIsPrivate) {
  ASSERT_EQ(Mkcapsule("genkey --out " + Dir + "/k.pem --public " + Dir + "/k.pub.pem").Status, 0);
  struct stat Private {}, Public {};
  ASSERT_EQ(stat((Dir + "/k.pem").c_str(), &Private), 0);
  ASSERT_EQ(stat((Dir + "/k.pub.pem").c_str(), &Public), 0);
  EXPECT_EQ(Private.st_mode & 0777, 0600u);
  EXPECT_EQ(Public.st_mode & 0600, 0600u);

  std::ofstream(Dir + "/real.cap") << "old";
  std::filesystem::create_symlink("real.cap", Dir + "/link.cap");
  ASSERT_EQ(Mkcapsule("build --out " + Dir + "/link.cap").Status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(Dir + "/link.cap"));
  EXPECT_EQ(std::filesystem::file_size(Dir + "/real.cap"), 0x9002D0u);
  std::vector<std::string> Names;
  for (const auto &E : std::filesystem::directory_iterator(Dir)) Names.push_back(E.path().filename().string());
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"k.pem", "k.pub.pem", "link.cap", "real.cap"}));
}

}  // namespace
