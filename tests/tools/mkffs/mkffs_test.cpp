// mkffs as an integrator runs it: package an image, inspect what came out, put it into the
// firmware package's own platform image and take it out again, and get a clear message and
// exit status for a bad command line, a bad dependency expression, an image that is no PE file,
// a damaged volume, input it cannot read and an insertion it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/firmware_volume_samples.h"
#include "tests/support/flash_image_samples.h"

namespace {

struct MkffsRun {
  int Status;
  std::string Out;  // standard output and standard error together
};

// Standard output goes to Stdout when given (standard error still to the test).
MkffsRun Mkffs(const std::string &Args, const std::string &Stdout = "") {
  FILE *Pipe = popen((std::string(MKFFS_PATH) + " " + Args + " 2>&1" + (Stdout.empty() ? "" : " >" + Stdout)).c_str(), "r");
  std::string Out;
  std::array<char, 4096> Buf;
  while (size_t N = fread(Buf.data(), 1, Buf.size(), Pipe)) Out.append(Buf.data(), N);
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

// The sample driver image with one thing wrong: an application's subsystem, its relocations
// stripped, or cut short.
std::vector<uint8_t> AnApplication() {
  std::vector<uint8_t> I = firmware_volume::testing::SamplePeImage();
  I[0x58 + 68] = 10;
  return I;
}
std::vector<uint8_t> RelocationsStripped() {
  std::vector<uint8_t> I = firmware_volume::testing::SamplePeImage();
  I[0x44 + 18] |= 0x01;
  return I;
}
std::vector<uint8_t> CutShort() {
  std::vector<uint8_t> I = firmware_volume::testing::SamplePeImage();
  I.resize(0x1D0);
  return I;
}

// Every refusal: one line, "mkffs: " and the file and the reason, with the exit status of its
// kind; an input named as an output is left as it was.
TEST_F(MkffsTest, RefusesWhatItCannotDo) {
  struct Case {
    std::string Args;
    int Status;
    std::string Message;
    std::string Stdout = "";  // where standard output goes, when not to the test
  };
  Write(Dir + "/not_pe.efi", std::vector<uint8_t>(64, 0x90));
  Write(Dir + "/application.efi", AnApplication());
  Write(Dir + "/stripped.efi", RelocationsStripped());
  Write(Dir + "/cut.efi", CutShort());
  Write(Dir + "/image.fd", flash_image::testing::FlashImage());
  std::filesystem::create_symlink(Dir + "/image.efi", Dir + "/link.efi");
  const std::string Deep = std::string(10000, '(') + "TRUE" + std::string(10000, ')');
  const std::string With = "package --guid 1B3F5C2A-7E41-4D0B-9A6E-210C5D88413E --image " + Dir + "/";
  const std::string D = Dir + "/";
  const Case Cases[] = {
      {Package("--depex 'TRUE AND'"), 2, "--depex \"TRUE AND\": expression ends where an operand belongs at character 9"},
      {Package("--depex gUnknownProtocolGuid"), 2, "neither TRUE, FALSE, a GUID nor a known protocol name"},
      {Package("--depex '" + Deep + "'"), 2, "--depex \"" + std::string(60, '(') +
                                                 "...\" (20004 characters): parentheses nested more than 64 deep at character 65"},
      {Package("--fv-name not-a-guid"), 2, "--fv-name: \"not-a-guid\" is not a GUID"},
      {Package("--erase-polarity 2"), 2, "--erase-polarity"},
      {With + "not_pe.efi --ffs " + D + "x.ffs", 1, D + "not_pe.efi: not a PE image"},
      {With + "missing.efi --ffs " + D + "x.ffs", 1, D + "missing.efi: cannot open the file: No such file or directory"},
      {With + "application.efi --ffs " + D + "x.ffs", 1,
       "application.efi: not a driver the DXE core can start: subsystem 10 is an EFI application; the DXE core starts only "
       "boot-service (11) and runtime (12) drivers"},
      {With + "stripped.efi --ffs " + D + "x.ffs", 1,
       "stripped.efi: not a driver the DXE core can start: its base relocations are stripped (IMAGE_FILE_RELOCS_STRIPPED)"},
      {With + "cut.efi --ffs " + D + "x.ffs", 1,
       "cut.efi: not a driver the DXE core can start: the DXE core cannot load it: section 2 (\".reloc\") has bytes outside the file"},
      {"package --guid 1B3F5C2A-7E41-4D0B-9A6E-210C5D88413E --image /dev/zero --ffs " + D + "x.ffs", 1,
       "/dev/zero: larger than 16 MiB, the limit for a driver image"},
      {With + "image.efi --ffs " + D + "image.efi", 2, D + "image.efi: --ffs names the same file as --image: an output never overwrites an input"},
      {With + "image.efi --ffs " + D + "link.efi", 2, D + "link.efi: --ffs names the same file as --image"},
      {With + "image.efi --ffs " + D + "q --fv " + D + "q", 2, D + "q: --fv names the same file as --ffs: each output needs a file of its own"},
      {With + "image.efi --ffs " + D + "no/such/dir/x.ffs", 1, D + "no/such/dir/x.ffs: cannot create a file in "},
      {Package(""), 1, "mkffs: standard output: cannot write: No space left on device", "/dev/full"},
      {"inspect " + D + "missing.fv", 2, D + "missing.fv: cannot open the file: No such file or directory"},
      {"inspect " + D, 2, ": is a directory, expected a flash image"},
      {"inspect /dev/zero", 2, "/dev/zero: larger than 64 MiB, the limit for a flash image"},
      {"inspect " + D + "image.fd", 1, "mkffs: standard output: cannot write: No space left on device", "/dev/full"},
      {"inspect --json " + D + "image.fd", 1, "mkffs: standard output: cannot write: No space left on device", "/dev/full"},
      {"insert " + D + "image.fd --ffs " + D + "image.fd --out " + D + "image.fd", 2, "image.fd: --out names the same file as IMAGE"},
      {"remove " + D + "image.fd --guid 1B3F5C2A-7E41-4D0B-9A6E-210C5D88413E --out " + D + "image.fd", 2,
       "image.fd: --out names the same file as IMAGE"},
      {"frobnicate", 2, "mkffs: no command \"frobnicate\""},
      {"inspect", 2, "mkffs: FILE is required"},
  };
  const std::vector<uint8_t> Image = Read(Dir + "/image.efi"), Flash = Read(Dir + "/image.fd");
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Args.substr(0, 300) + (C.Stdout.empty() ? "" : " >" + C.Stdout));
    const MkffsRun R = Mkffs(C.Args, C.Stdout);
    EXPECT_EQ(R.Status, C.Status) << R.Out;
    EXPECT_NE(R.Out.find(C.Message), std::string::npos) << R.Out.substr(0, 2000);
    EXPECT_EQ(R.Out.rfind("mkffs: ", 0), 0u) << R.Out.substr(0, 2000);
    EXPECT_EQ(R.Out.find('\n'), R.Out.size() - 1) << "one line: " << R.Out.substr(0, 2000);
  }
  EXPECT_EQ(Read(Dir + "/image.efi"), Image);
  EXPECT_EQ(Read(Dir + "/image.fd"), Flash);
  EXPECT_TRUE(std::filesystem::is_symlink(Dir + "/link.efi"));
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

// Every volume's name (or offset) and its files' names, nested volumes included, in the order
// of the JSON tree; and whether every header and data checksum in it is correct.
using FileLists = std::vector<std::pair<std::string, std::vector<std::string>>>;

void Collect(const nlohmann::json &Volume, FileLists &Lists, bool &AllCorrect) {
  AllCorrect = AllCorrect && Volume["header_checksum"]["correct"].get<bool>();
  std::vector<std::string> Files;
  std::function<void(const nlohmann::json &)> Sections = [&](const nlohmann::json &List) {
    for (const nlohmann::json &S : List) {
      if (S.contains("volume")) Collect(S["volume"], Lists, AllCorrect);
      if (S.contains("sections")) Sections(S["sections"]);
    }
  };
  const size_t At = Lists.size();
  Lists.emplace_back(Volume["name"].is_null() ? std::to_string(Volume["offset"].get<size_t>()) : Volume["name"].get<std::string>(),
                     std::vector<std::string>());
  for (const nlohmann::json &F : Volume["files"]) {
    AllCorrect = AllCorrect && F["header_checksum"]["correct"].get<bool>() && F["data_checksum"]["correct"].get<bool>() &&
                 F["state"]["complete"].get<bool>();
    if (F["type_name"] != "EFI_FV_FILETYPE_FFS_PAD") Lists[At].second.push_back(F["name"]);
    Sections(F["sections"]);
  }
}

FileLists Inspected(const std::string &Path, bool &AllCorrect) {
  const MkffsRun R = Mkffs("inspect --json " + Path);
  EXPECT_EQ(R.Status, 0) << R.Out.substr(0, 2000);
  FileLists Lists;
  AllCorrect = true;
  const nlohmann::json Tree = nlohmann::json::parse(R.Out);
  for (const nlohmann::json &V : Tree["volumes"]) Collect(V, Lists, AllCorrect);
  return Lists;
}

// The firmware package's code image (scripts/bootstrap installs it): inspect, insert, inspect
// lists one file more, the same other files, every checksum correct; remove gives the same file
// lists back.
TEST_F(MkffsTest, RoundTripsTheFirmwarePackagesImage) {
  ASSERT_EQ(Mkffs(Package("")).Status, 0);
  bool Correct = false;
  const FileLists Original = Inspected(OVMF_CODE_IMAGE, Correct);
  EXPECT_TRUE(Correct);
  ASSERT_GE(Original.size(), 3u);

  const MkffsRun Inserted = Mkffs("insert " OVMF_CODE_IMAGE " --ffs " + Dir + "/out.ffs --out " + Dir + "/with.fd");
  ASSERT_EQ(Inserted.Status, 0) << Inserted.Out;
  EXPECT_NE(Inserted.Out.find("file 1B3F5C2A-7E41-4D0B-9A6E-210C5D88413E (EFI_FV_FILETYPE_DRIVER, "), std::string::npos) << Inserted.Out;
  EXPECT_NE(Inserted.Out.find("bytes compressed, "), std::string::npos) << Inserted.Out;
  EXPECT_EQ(Read(Dir + "/with.fd").size(), Read(OVMF_CODE_IMAGE).size());
  const FileLists With = Inspected(Dir + "/with.fd", Correct);
  EXPECT_TRUE(Correct);
  ASSERT_EQ(With.size(), Original.size());
  size_t Grown = 0;
  for (size_t I = 0; I < With.size(); ++I) {
    SCOPED_TRACE(With[I].first);
    EXPECT_EQ(With[I].first, Original[I].first);
    if (With[I].second == Original[I].second) continue;
    ++Grown;
    std::vector<std::string> Expected = Original[I].second;
    Expected.push_back("1B3F5C2A-7E41-4D0B-9A6E-210C5D88413E");
    EXPECT_EQ(With[I].second, Expected);
  }
  EXPECT_EQ(Grown, 1u);

  const MkffsRun Removed = Mkffs("remove " + Dir + "/with.fd --guid 1B3F5C2A-7E41-4D0B-9A6E-210C5D88413E --out " + Dir + "/back.fd");
  ASSERT_EQ(Removed.Status, 0) << Removed.Out;
  EXPECT_EQ(Inspected(Dir + "/back.fd", Correct), Original);
  EXPECT_TRUE(Correct);
}

TEST_F(MkffsTest, InspectTellsFindingsFromInputItCannotRead) {
  struct Case {
    std::string Args;
    int Status;
    const char *Message;
  };
  ASSERT_EQ(std::system(("truncate -s 67108865 " + Dir + "/huge.fd").c_str()), 0);
  Write(Dir + "/noise.bin", std::vector<uint8_t>(4096, 0x5A));
  Write(Dir + "/image.fd", flash_image::testing::FlashImage());
  // Driver files whose images a DXE core cannot start, in the DXE volume of a platform image.
  for (const auto &[Name, Image] : {std::pair{"application", AnApplication()}, std::pair{"stripped", RelocationsStripped()}}) {
    firmware_volume::DriverFileSettings S;
    S.Name = flash_image::testing::kOtherDriverGuid;
    S.Image = Image;
    S.Depex = firmware_volume::CompileDepex("TRUE");
    flash_image::testing::ImageLayout L;
    L.DxeFiles = {firmware_volume::BuildDriverFile(S)};
    Write(Dir + "/" + Name + ".fd", flash_image::testing::FlashImage(L));
  }
  ASSERT_EQ(Mkffs(Package("")).Status, 0);
  const Case Cases[] = {
      {"inspect " + Dir + "/application.fd", 1,
       "finding at 0xB0 in LZMA section at 0x78: PE32 section: the image cannot be started: subsystem 10 is an EFI application"},
      {"inspect " + Dir + "/stripped.fd", 1,
       "finding at 0xB0 in LZMA section at 0x78: PE32 section: the image cannot be started: its base relocations are stripped"},
      {"inspect " + Dir + "/image.fd", 0, "    decompressed, 16400 bytes, offsets from its start:\n"},
      {"inspect --json " + Dir + "/out.ffs", 0, "\"kind\": \"ffs\""},
      {"inspect " + Dir + "/huge.fd", 2, "huge.fd: larger than 64 MiB, the limit for a flash image"},
      {"inspect " + Dir + "/noise.bin", 2, "is neither a flash image, a firmware volume nor an FFS file"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Args);
    const MkffsRun R = Mkffs(C.Args);
    EXPECT_EQ(R.Status, C.Status) << R.Out;
    EXPECT_NE(R.Out.find(C.Message), std::string::npos) << R.Out;
  }
}

TEST_F(MkffsTest, InsertAndRemoveRefuseWithoutWriting) {
  struct Case {
    std::string Args;
    int Status;
    const char *Message;
  };
  Write(Dir + "/image.fd", flash_image::testing::FlashImage());
  Write(Dir + "/twin.ffs", firmware_volume::testing::SampleDriverFile("TRUE", flash_image::testing::kOtherDriverGuid));
  ASSERT_EQ(Mkffs(Package("")).Status, 0);
  const std::string Out = " --out " + Dir + "/new.fd";
  const Case Cases[] = {
      {"insert " + Dir + "/image.fd --ffs " + Dir + "/twin.ffs" + Out, 1,
       "mkffs: refused: file 61D3A0F7-2E95-4C0B-A458-0B7EC12693DF is in the image already"},
      {"insert " + Dir + "/image.fd --ffs " + Dir + "/out.ffs --into not-a-guid" + Out, 2, "--into: \"not-a-guid\" is not a GUID"},
      {"insert " + Dir + "/missing.fd --ffs " + Dir + "/out.ffs" + Out, 2, "missing.fd: cannot open the file"},
      {"insert " + Dir + "/image.fd --ffs " + Dir + "/missing.ffs" + Out, 2, "missing.ffs: cannot open the file"},
      {"insert " + Dir + "/out.ffs --ffs " + Dir + "/out.ffs" + Out, 2, "holds no firmware volume"},
      {"remove " + Dir + "/image.fd --guid 1B3F5C2A-7E41-4D0B-9A6E-210C5D88413E" + Out, 1,
       "mkffs: refused: no file 1B3F5C2A-7E41-4D0B-9A6E-210C5D88413E in the image"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Args);
    const MkffsRun R = Mkffs(C.Args);
    EXPECT_EQ(R.Status, C.Status) << R.Out;
    EXPECT_NE(R.Out.find(C.Message), std::string::npos) << R.Out;
    EXPECT_NE(access((Dir + "/new.fd").c_str(), F_OK), 0) << "written";
  }
}

}  // namespace
