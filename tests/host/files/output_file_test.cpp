// Output files: two names of one file are found however they reach it, a file is replaced
// whole or left as it was, and standard output reports its write errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/files/output_file.h"

namespace files {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = ::testing::TempDir() + "/output_file_" + std::to_string(getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(Dir + "/sub");
    std::ofstream(Dir + "/a") << "input";
    fs::create_symlink(Dir + "/a", Dir + "/link");
    fs::create_hard_link(Dir + "/a", Dir + "/hard");
    fs::create_symlink(Dir + "/new", Dir + "/dangling");
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Read(const std::string &Name) const {
    std::ifstream In(Dir + "/" + Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }
  std::string Dir;
};

TEST_F(OutputFileTest, TwoNamesOfOneFileAreRefused) {
  const std::string D = Dir + "/";
  const struct {
    const char *Name;
    std::vector<NamedFile> Files;
    const char *Refusal;  // nullptr: accepted
  } Cases[] = {
      {"the same path", {{"--image", D + "a"}, {"--ffs", D + "a", true}}, "--ffs names the same file as --image: an output never overwrites an input"},
      {"a symbolic link", {{"--image", D + "a"}, {"--ffs", D + "link", true}}, "--ffs names the same file as --image"},
      {"a hard link", {{"--image", D + "hard"}, {"--ffs", D + "a", true}}, "--ffs names the same file as --image"},
      {"another spelling", {{"--image", D + "sub/../a"}, {"--ffs", D + "./a", true}}, "--ffs names the same file as --image"},
      {"two outputs not there yet", {{"--ffs", D + "q", true}, {"--fv", D + "sub/../q", true}}, "--fv names the same file as --ffs: each output needs a file of its own"},
      {"a dangling link to an output", {{"--ffs", D + "new", true}, {"--fv", D + "dangling", true}}, "--fv names the same file as --ffs"},
      {"two inputs", {{"--ffs", D + "a"}, {"--ffs", D + "link"}}, nullptr},
      {"different files", {{"--image", D + "a"}, {"--ffs", D + "b", true}, {"--fv", D + "c", true}}, nullptr},
      {"a device twice", {{"--ffs", "/dev/null", true}, {"--fv", "/dev/null", true}}, nullptr},
      {"no path", {{"--image", D + "a"}, {"--fv", "", true}}, nullptr},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      RefuseSameFile(C.Files);
      EXPECT_EQ(C.Refusal, nullptr) << "accepted";
    } catch (const FileError &E) {
      ASSERT_NE(C.Refusal, nullptr) << E.what();
      EXPECT_NE(std::string(E.what()).find(C.Refusal), std::string::npos) << E.what();
    }
  }
}

TEST_F(OutputFileTest, AFileIsReplacedWholeOrLeftAsItWas) {
  // Through a link: the target is replaced and keeps its permissions, the link stays.
  ASSERT_EQ(chmod((Dir + "/a").c_str(), 0640), 0);
  WriteWholeFile(Dir + "/link", std::string_view("replaced"));
  EXPECT_EQ(Read("a"), "replaced");
  EXPECT_TRUE(fs::is_symlink(Dir + "/link"));
  struct stat Info {};
  ASSERT_EQ(stat((Dir + "/a").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0640u);
  // A private file is its owner's alone, whatever it replaces.
  WriteWholeFile(Dir + "/a", std::string_view("secret"), Access::OwnerOnly);
  ASSERT_EQ(stat((Dir + "/a").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);
  // A device is written as it is.
  WriteWholeFile("/dev/null", std::string_view("nothing"));
  // What cannot be written leaves the old file and no temporary behind.
  for (const std::string &Bad : {Dir + "/sub", Dir + "/missing/x"}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW(WriteWholeFile(Bad, std::string_view("x")), FileError);
  }
  try {
    WriteWholeFile("/dev/full", std::string_view("x"));
    ADD_FAILURE() << "written to /dev/full";
  } catch (const FileError &E) {
    EXPECT_EQ(std::string(E.what()), "/dev/full: cannot write the file: No space left on device");
  }
  std::vector<std::string> Names;
  for (const auto &E : fs::directory_iterator(Dir)) Names.push_back(E.path().filename().string());
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"a", "dangling", "hard", "link", "sub"}));
}

TEST_F(OutputFileTest, StandardOutputReportsItsWriteErrors) {
  const int Saved = dup(STDOUT_FILENO);
  const int Full = open("/dev/full", O_WRONLY);
  ASSERT_GE(Full, 0);
  dup2(Full, STDOUT_FILENO);
  std::string Error;
  try {
    WriteStandardOutput("a line\n");
  } catch (const FileError &E) {
    Error = E.what();
  }
  dup2(Saved, STDOUT_FILENO);
  close(Full);
  close(Saved);
  EXPECT_EQ(Error, "standard output: cannot write: No space left on device");
}

}  // namespace
}  // namespace files
