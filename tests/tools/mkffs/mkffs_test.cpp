// mkffs as an integrator runs it: package an image, inspect what came out, and get a clear
// message and exit status for a bad command line, a bad dependency expression, an image that
// is no PE file and a damaged volume.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/firmware_volume_samples.h"

namespace {

struct MkffsRun {
  int Status;
  std::string Out;  // standard output and standard error together
};

// Args is pasted into a shell command line, so spaces and quotes follow shell rules; a caller
// quotes an expression with blanks to keep it one argument. The redirection folds standard error
// into the pipe, which lets one search cover both streams.
MkffsRun Mkffs(const std::string &Args) {
  FILE *Pipe = popen((std::string(MKFFS_PATH) + " " + Args + " 2>&1").c_str(), "r");
  std::string Out;
  std::array<char, 4096> Buf;
  while (size_t N = fread(Buf.data(), 1, Buf.size(), Pipe)) Out.append(Buf.data(), N);
  // Reached only once the pipe has run dry, so the child cannot block on unread output while
  // pclose waits for it.
  return {WEXITSTATUS(pclose(Pipe)), Out};
}

class MkffsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together give each test its own directory, so test processes
    // running side by side do not overwrite one another's files.
    Dir = ::testing::TempDir() + "/mkffs_" + std::to_string(getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(std::system(("mkdir -p " + Dir).c_str()), 0);
    Write(Dir + "/image.efi", firmware_volume::testing::SamplePeImage());
  }
  void TearDown() override { std::system(("rm -rf " + Dir).c_str()); }

  static void Write(const std::string &Path, const std::vector<uint8_t> &Bytes) {
    std::ofstream Out(Path, std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  }
  static std::vector<uint8_t> Read(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    // The braces pick the iterator-range constructor, since an iterator is no byte value. A file
    // that cannot be opened reads as an empty vector.
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }
  // More goes last on a command line that is otherwise complete, so in the refusal cases the added
  // option is what the tool has to object to.
  std::string Package(const std::string &More) const {
    return "package --image " + Dir + "/image.efi --guid 1B3F5C2A-7E41-4D0B-9A6E-210C5D88413E --ffs " + Dir +
           "/out.ffs --fv " + Dir + "/out.fv " + More;
  }

  std::string Dir;
};

TEST_F(MkffsTest, PackagesAndInspectsTheDriver) {
  const MkffsRun Made = Mkffs(Package("--fv-name 5A9C0E11-3B27-4F62-8D14-7C90AE2165F3 --name SampleDxe --version 2.5 "
                                 "--build-number 7 --depex 'gEfiVariableWriteArchProtocolGuid AND NOT FALSE'"));
  ASSERT_EQ(Made.Status, 0) << Made.Out;
  EXPECT_NE(Made.Out.find("depex gEfiVariableWriteArchProtocolGuid AND NOT FALSE"), std::string::npos) << Made.Out;
  // The same settings through the library give the same file.
  EXPECT_EQ(Read(Dir + "/out.ffs"),
            firmware_volume::testing::SampleDriverFile("gEfiVariableWriteArchProtocolGuid AND NOT FALSE"));

  const MkffsRun Volume = Mkffs("inspect " + Dir + "/out.fv");
  EXPECT_EQ(Volume.Status, 0) << Volume.Out;
  // The numbers hang together: the file at 0x78 plus its 24-byte header puts the data at 0x90, a
  // multiple of 16. The name section is a 4-byte header and ten UTF-16 units, 24 bytes; the
  // version section is 4 + 2 + 8 = 14. With erase polarity 1 state bits are written as zeros, so
  // three steps done turn 0xFF into 0xF8.
  for (const char *Line : {
           "  name             5A9C0E11-3B27-4F62-8D14-7C90AE2165F3 (extended header at 0x48, 20 bytes)",
           "erase polarity 1, 16-byte alignment",
           "  block map        1 blocks of 4096 bytes",
           "file at 0x78: 1B3F5C2A-7E41-4D0B-9A6E-210C5D88413E, EFI_FV_FILETYPE_DRIVER",
           "  attributes       0x48: data checksummed, data aligned to 16 bytes",
           "  state            0xF8 (set: header construction, header valid, data valid)",
           ": EFI_SECTION_PE32, 516 bytes: x64 EFI boot-service driver",
           "    PUSH 6441F818-6362-4E44-B570-7DBA31DD2453 (gEfiVariableWriteArchProtocolGuid)\n    FALSE\n    NOT\n    AND\n    END\n",
           "    dependency expression: gEfiVariableWriteArchProtocolGuid AND NOT FALSE",
           ": EFI_SECTION_USER_INTERFACE, 24 bytes: \"SampleDxe\"",
           ": EFI_SECTION_VERSION, 14 bytes: build 7, \"2.5\"",
           "no findings",
       }) {
    EXPECT_NE(Volume.Out.find(Line), std::string::npos) << "missing: " << Line << "\n" << Volume.Out;
  }
  const MkffsRun File = Mkffs("inspect " + Dir + "/out.ffs");
  EXPECT_EQ(File.Status, 0) << File.Out;
  EXPECT_NE(File.Out.find("FFS file for a volume of erase polarity 1"), std::string::npos) << File.Out;
  EXPECT_NE(File.Out.find("header checksum"), std::string::npos) << File.Out;
}

TEST_F(MkffsTest, RefusesWhatItCannotDo) {
  struct Case {
    std::string Args;
    int Status;
    const char *Message;
  };
  Write(Dir + "/not_pe.efi", std::vector<uint8_t>(64, 0x90));
  // Status 2 is for a command line or expression the tool rejects, 1 for an input file it cannot
  // use. "TRUE AND" has eight characters, so the missing operand is reported at character 9. The
  // empty message of the last case is found in any output, which leaves the status as its real
  // check.
  const Case Cases[] = {
      {Package("--depex 'TRUE AND'"), 2, "--depex \"TRUE AND\": expression ends where an operand belongs at character 9"},
      {Package("--depex gUnknownProtocolGuid"), 2, "neither TRUE, FALSE, a GUID nor a known protocol name"},
      {Package("--fv-name not-a-guid"), 2, "--fv-name: \"not-a-guid\" is not a GUID"},
      {Package("--erase-polarity 2"), 2, "--erase-polarity"},
      {"package --image " + Dir + "/not_pe.efi --guid 1B3F5C2A-7E41-4D0B-9A6E-210C5D88413E --ffs " + Dir + "/x.ffs", 1,
       "is not a PE image"},
      {"package --image " + Dir + "/missing.efi --guid 1B3F5C2A-7E41-4D0B-9A6E-210C5D88413E --ffs " + Dir + "/x.ffs", 1,
       "cannot read"},
      {"inspect " + Dir + "/missing.fv", 1, "cannot read"},
      {"frobnicate", 2, ""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Args);
    const MkffsRun R = Mkffs(C.Args);
    EXPECT_EQ(R.Status, C.Status) << R.Out;
    EXPECT_NE(R.Out.find(C.Message), std::string::npos) << R.Out;
  }
}

TEST_F(MkffsTest, InspectReportsADamagedVolume) {
  std::vector<uint8_t> Bytes = firmware_volume::testing::SampleVolume();
  // Offset 0x40 lies past the 24-byte file header, 40 bytes into the data, so the header checksum
  // still holds. Flipping all eight bits changes the byte by an odd amount, which cannot leave an
  // 8-bit sum as it was.
  Bytes[0x78 + 0x40] ^= 0xFF;  // a byte of the driver file's data
  Write(Dir + "/damaged.fv", Bytes);
  const MkffsRun R = Mkffs("inspect " + Dir + "/damaged.fv");
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Out.find("finding at 0x78: file 1B3F5C2A-7E41-4D0B-9A6E-210C5D88413E: data checksum"), std::string::npos) << R.Out;
  // The singular and the newline tie this to a count of one; "1 findings" would not match.
  EXPECT_NE(R.Out.find("1 finding\n"), std::string::npos) << R.Out;
}

}  // namespace
