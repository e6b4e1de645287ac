// mkcapsule's command line: inspect tells where the driver's walk finds the image and the
// record, or where it stops; a wrong command line is exit status 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// The exit status of one run, with its standard output and standard error merged in Out.
struct Result {
  int Status;
  std::string Out;
};

// Runs the tool through the shell, so Args is split and interpreted there and paths in it must not
// contain blanks. The pipe is read to its end before pclose, which waits for the tool and yields
// the status that WEXITSTATUS decodes.
Result Mkcapsule(const std::string &Args) {
  FILE *Pipe = popen((std::string(MKCAPSULE_PATH) + " " + Args + " 2>&1").c_str(), "r");
  std::string Out;
  std::array<char, 4096> Buf;
  while (size_t N = fread(Buf.data(), 1, Buf.size(), Pipe)) Out.append(Buf.data(), N);
  return {WEXITSTATUS(pclose(Pipe)), Out};
}

TEST(MkcapsuleTest, InspectTellsWhereTheImageAndRecordAreOrWhereTheWalkStops) {
  // The process id keeps test runs that share a temporary directory from overwriting each other's
  // key and capsule.
  const std::string Dir = ::testing::TempDir() + "/mkcapsule_" + std::to_string(getpid());
  // Fatal, because the signed builds below need this key.
  ASSERT_EQ(Mkcapsule("genkey --out " + Dir + ".pem").Status, 0);
  // Build holds the options for making the capsule, Expected may appear anywhere in the
  // inspection, and Result must directly follow "result: ".
  const struct {
    std::string Build, Expected, Result;
  } Cases[] = {
      {"--key " + Dir + ".pem", "file 1 at volume offset 0x298: the BIOS image file", "image and record located; signature handed"},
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
  // 4096 bytes are 0x1000, and the 0xFE0 reported as readable leaves 0x20 in front of the volume.
  ASSERT_EQ(truncate((Dir + ".cap").c_str(), 4096), 0);
  const Result Cut = Mkcapsule("inspect " + Dir + ".cap");
  EXPECT_NE(Cut.Out.find("readable 0xFE0 bytes (the capsule's end, before FvLength)"), std::string::npos) << Cut.Out;
  EXPECT_NE(Cut.Out.find("runs past the readable volume: the walk ends here"), std::string::npos) << Cut.Out;
  EXPECT_NE(Cut.Out.find("result: nothing located"), std::string::npos) << Cut.Out;
}

TEST(MkcapsuleTest, ACommandLineErrorIsExitTwo) {
  // In turn: no command, an unknown one, a bad option value, and two commands lacking their
  // required arguments.
  for (const char *Args : {"", "bogus", "build --out x.cap --step 3", "build", "inspect"}) {
    const Result R = Mkcapsule(Args);
    EXPECT_EQ(R.Status, 2) << Args << ": " << R.Out;
    // Searching backwards from position 0 can only match at the start, so the message must open
    // the output, with nothing printed before it.
    EXPECT_EQ(R.Out.rfind("mkcapsule: ", 0), 0u) << Args << ": " << R.Out;
  }
}

}  // namespace
