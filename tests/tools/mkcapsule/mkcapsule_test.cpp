// mkcapsule's command line: inspect tells where the driver's walk finds the image and the
// record, or where it stops, what a reader does with each file, what makes a capsule ambiguous
// and what of it no signature covers; a wrong command line is exit status 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Result {
  int Status;
  std::string Out;
};

Result Mkcapsule(const std::string &Args) {
  FILE *Pipe = popen((std::string(MKCAPSULE_PATH) + " " + Args + " 2>&1").c_str(), "r");
  std::string Out;
  std::array<char, 4096> Buf;
  while (size_t N = fread(Buf.data(), 1, Buf.size(), Pipe)) Out.append(Buf.data(), N);
  return {WEXITSTATUS(pclose(Pipe)), Out};
}

TEST(MkcapsuleTest, InspectTellsWhereTheImageAndRecordAreOrWhereTheWalkStops) {
  const std::string Dir = ::testing::TempDir() + "/mkcapsule_" + std::to_string(getpid());
  ASSERT_EQ(Mkcapsule("genkey --out " + Dir + ".pem").Status, 0);
  const struct {
    std::string Build, Expected, Result;
  } Cases[] = {
      {"--key " + Dir + ".pem", "file 1 at volume offset 0x298 (the BIOS image file): size 0x900018, state 0xF8 (bits 0x7: valid)", "image and record located; signature handed"},
      {"--key " + Dir + ".pem --package --step 2", "candidate at step 2: HeaderSize 0xF0", "image and record located"},
      {"--no-record --extension none", "no extended header: no signature block", "image located, no record; no signature"},
  };
  for (const auto &C : Cases) {
    ASSERT_EQ(Mkcapsule("build --out " + Dir + ".cap " + C.Build).Status, 0) << C.Build;
    const Result R = Mkcapsule("inspect " + Dir + ".cap");
    EXPECT_EQ(R.Status, 0) << R.Out;
    EXPECT_NE(R.Out.find(C.Expected), std::string::npos) << C.Build << "\n" << R.Out;
    EXPECT_NE(R.Out.find("result: " + C.Result), std::string::npos) << C.Build << "\n" << R.Out;
  }
  // A capsule cut short: the volume's length is bounded by the capsule's.
  ASSERT_EQ(Mkcapsule("build --out " + Dir + ".cap").Status, 0);
  ASSERT_EQ(truncate((Dir + ".cap").c_str(), 4096), 0);
  const Result Cut = Mkcapsule("inspect " + Dir + ".cap");
  EXPECT_NE(Cut.Out.find("readable 0xFE0 bytes (the capsule's end, before FvLength)"), std::string::npos) << Cut.Out;
  EXPECT_NE(Cut.Out.find("runs past the readable volume: the walk ends here"), std::string::npos) << Cut.Out;
  EXPECT_NE(Cut.Out.find("result: nothing located"), std::string::npos) << Cut.Out;
}

// Capsules described field by field: the attacks on a reader's walk, shown as the walk goes.
TEST(MkcapsuleTest, InspectShowsEachFilesStateAndWhatNoSignatureCovers) {
  const std::string Dir = ::testing::TempDir() + "/mkcapsule_" + std::to_string(getpid());
  const std::string Genuine = R"({"kind": "bios_image", "image": {"version": "53"})";
  const struct {
    std::string Description;
    std::vector<std::string> Expected;
  } Cases[] = {
      {R"({"files": [)" + Genuine + R"(, "state": "deleted"}, )" + Genuine + R"(, "image": {"seed": 9}}]})",
       {"file 1 at volume offset 0x298 (the BIOS image file): size 0x900018, state 0xE8 (bits 0x17: deleted: a reader steps over it)",
        "the driver takes file 2, the one valid BIOS image file", "result: image and record located"}},
      {R"({"files": [)" + Genuine + R"(}, )" + Genuine + R"(}]})",
       {"a second valid file of this name", "refused: ambiguous, more than one valid file named gCapsuleBiosImageFileGuid"}},
      {R"({"volume": {"file_system": "ffs2"}, "files": [{"kind": "pad", "large": true, "small_size": 32}, )" + Genuine + "}]}",
       {"a pad file): the large-file attribute in an FFS2 volume: malformed, the walk ends here", "result: nothing located",
        "unsigned content (1)", "written bytes between volume offset 0x298 and the volume's end"}},
      {R"({"files": [)" + Genuine + R"(}, {"kind": "raw", "name": "3F2A5C1E-0B7D-4E29-9A61-5D8C3B0F4E72", "hex": "01"}], "trailing_length": 8})",
       {"unsigned content (2)", "  file 2, 3F2A5C1E-0B7D-4E29-9A61-5D8C3B0F4E72", "  8 bytes after the volume's FvLength"}},
  };
  for (const auto &C : Cases) {
    std::ofstream(Dir + ".json") << C.Description;
    ASSERT_EQ(Mkcapsule("build --json " + Dir + ".json --out " + Dir + ".cap").Status, 0) << C.Description;
    const Result R = Mkcapsule("inspect " + Dir + ".cap");
    EXPECT_EQ(R.Status, 0) << R.Out;
    for (const std::string &Line : C.Expected) EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << "\n" << R.Out;
  }
}

TEST(MkcapsuleTest, ACommandLineErrorIsExitTwo) {
  for (const char *Args : {"", "bogus", "build --out x.cap --step 3", "build", "inspect"}) {
    const Result R = Mkcapsule(Args);
    EXPECT_EQ(R.Status, 2) << Args << ": " << R.Out;
    EXPECT_EQ(R.Out.rfind("mkcapsule: ", 0), 0u) << Args << ": " << R.Out;
  }
}

}  // namespace
