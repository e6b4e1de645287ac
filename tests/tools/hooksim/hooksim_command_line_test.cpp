// hooksim as scripts drive it: an output that cannot be written is exit status 1 with the
// reason, and a picture is never left half-written; each boot's verdict arrives as the boot
// ends; a directory or several files give a table whose status is the worst; a scenario comes
// from standard input; the example runs; an image that cannot run is bad input.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/hooksim_run.h"

extern char **environ;

namespace sim::testing {
namespace {

namespace fs = std::filesystem;

class HooksimCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("hooksim_command_line_" + std::to_string(getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Write(const std::string &Name, const std::string &Text) const {
    const fs::path Path = Dir / Name;
    std::ofstream(Path, std::ios::binary) << Text;
    return Path.string();
  }
  // A shell command line with hooksim first; standard error as the command line sends it.
  static HooksimResult Shell(const std::string &CommandLine) {
    FILE *Pipe = popen(("(" + std::string(HOOKSIM_PATH) + " " + CommandLine + ") 2>&1").c_str(), "r");
    std::string Out;
    char Buf[4096];
    while (size_t N = fread(Buf, 1, sizeof(Buf), Pipe)) Out.append(Buf, N);
    return {WEXITSTATUS(pclose(Pipe)), Out};
  }
  fs::path Dir;
};

TEST_F(HooksimCommandLineTest, AnOutputThatCannotBeWrittenIsStatusOneWithTheReason) {
  const std::string Scenario = ShippedScenario("wol_cold_boot.json");
  for (const std::string Mode : {"--summary", "--json", "--trace", "--sweep", "--help"}) {
    const HooksimResult R = Shell(Mode + " " + Scenario + " > /dev/full");
    EXPECT_EQ(R.Status, 1) << Mode << ": " << R.Out;
    EXPECT_EQ(R.Out, "hooksim: cannot write standard output: No space left on device\n") << Mode;
  }
  // A picture that cannot be made leaves nothing behind, and one replaced is whole.
  const HooksimResult NoDir = Shell("--summary --timeline " + (Dir / "no" / "t.svg").string() + " " + Scenario + " > /dev/null");
  EXPECT_EQ(NoDir.Status, 1) << NoDir.Out;
  EXPECT_EQ(NoDir.Out, "hooksim: cannot write " + (Dir / "no" / "t.svg").string() + ": No such file or directory\n");
  const std::string Picture = Write("t.svg", "an older picture");
  fs::create_symlink(Picture, Dir / "link.svg");
  ASSERT_EQ(Shell("--summary --timeline " + (Dir / "link.svg").string() + " " + Scenario + " > /dev/null").Status, 0);
  EXPECT_TRUE(fs::is_symlink(Dir / "link.svg")) << "the link stays; the file it names is replaced";
  std::ifstream In(Picture);
  const std::string Svg((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_NE(Svg.find("<svg"), std::string::npos) << Svg.substr(0, 100);
  EXPECT_NE(Svg.find("</svg>"), std::string::npos);
  for (const auto &Entry : fs::directory_iterator(Dir)) {
    EXPECT_EQ(Entry.path().filename().string().rfind(".t.svg.", 0), std::string::npos) << "a temporary file was left";
  }
}

// The verdict of boot 1 arrives while boot 2 still runs: hooksim is still there to be stopped
// once the line is read.
TEST_F(HooksimCommandLineTest, EachBootsVerdictArrivesAsTheBootEnds) {
  const std::string Scenario = Write("slow_second_boot.json", R"({"boots": [
      {"steps": [{"hook": "0x10022", "phase": 1}]},
      {"comment": "ten million timer reads before the wait is given up: seconds",
       "hardware": {"pm_timer": {"read_cost_ns": 1, "record_reads": false}},
       "steps": [{"call": "PmTimerDelayUs", "args": [1000000]}]}]})");
  int Out[2];
  ASSERT_EQ(pipe(Out), 0);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&Actions, Out[0]);
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETPGROUP);  // its own group, to stop all of it
  std::string Program = HOOKSIM_PATH, Summary = "--summary";
  char *Argv[] = {Program.data(), Summary.data(), const_cast<char *>(Scenario.c_str()), nullptr};
  pid_t Pid = 0;
  ASSERT_EQ(posix_spawn(&Pid, HOOKSIM_PATH, &Actions, &Attributes, Argv, environ), 0);
  close(Out[1]);
  // The heading, then boot 1's verdict.
  const auto ReadLine = [&] {
    std::string Line;
    for (char C = 0; read(Out[0], &C, 1) == 1 && C != '\n';) Line += C;
    return Line;
  };
  EXPECT_EQ(ReadLine().rfind("Scenario: ", 0), 0u);
  const std::string Line = ReadLine();
  EXPECT_EQ(Line.rfind("boot 1: completed — ", 0), 0u) << Line;
  kill(-Pid, SIGKILL);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  close(Out[0]);
  EXPECT_TRUE(WIFSIGNALED(Status)) << "hooksim had ended before it was stopped: the line came only at the end";
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attributes);
}

TEST_F(HooksimCommandLineTest, ManyBootsGiveOneVerdictEachInOrder) {
  std::string Text = R"({"boots": [)";
  for (int I = 0; I < 300; ++I) Text += std::string(I ? "," : "") + R"({"steps": [{"hook": "0x10022", "phase": 1}]})";
  const HooksimResult R = RunHooksim("--summary " + Write("many.json", Text + "]}"));
  ASSERT_EQ(R.Status, 0) << R.Out.substr(0, 500);
  std::string Expected = "Scenario: (unnamed)\n";
  for (int I = 1; I <= 300; ++I) Expected += "boot " + std::to_string(I) + ": completed — no variable changed\n";
  EXPECT_EQ(R.Out.substr(0, Expected.size()), Expected);
  EXPECT_EQ(R.Out.substr(Expected.size(), 8), "Result: ") << "then the report";
}

TEST_F(HooksimCommandLineTest, SeveralScenariosGiveATableAndTheWorstStatus) {
  Write("a_completes.json", R"({"steps": [{"hook": "0x10022", "phase": 1}]})");
  Write("b_bad.json", R"({"bootmode": 1})");
  fs::copy_file(ShippedScenario("driver_option_boot_order_reset.json"), Dir / "c_reset.json");
  Write("not_a_scenario.txt", "ignored: not .json");
  const HooksimResult R = Shell(Dir.string());
  EXPECT_EQ(R.Status, 4) << R.Out;
  const std::string A = (Dir / "a_completes.json").string(), B = (Dir / "b_bad.json").string(), C = (Dir / "c_reset.json").string();
  EXPECT_NE(R.Out.find("scenario                                      boots  result           exit status\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("hooksim: " + B + ": (top).bootmode: unknown field"), std::string::npos) << R.Out;
  // Each row: the file, then its boots, result and status in columns.
  const auto Row = [&R](const std::string &File) {
    const size_t At = R.Out.find("\n" + File + " ");
    if (At == std::string::npos) return std::string("(no row)");
    std::istringstream Columns(R.Out.substr(At + 1 + File.size(), R.Out.find('\n', At + 1) - At - 1 - File.size()));
    std::string Out, Word;
    while (Columns >> Word) Out += (Out.empty() ? "" : " ") + Word;
    return Out;
  };
  EXPECT_EQ(Row(A), "1 completed 0") << R.Out;
  EXPECT_EQ(Row(B), "- bad input 2") << R.Out;
  EXPECT_EQ(Row(C), "2 reset 4") << R.Out;
  EXPECT_NE(R.Out.find("worst: reset (exit status 4), 2 of 3 scenarios did not complete\n"), std::string::npos) << R.Out;
  const HooksimResult J = Shell("--json " + A + " " + C);
  ASSERT_EQ(J.Status, 4) << J.Out;
  EXPECT_EQ(nlohmann::json::parse(J.Out),
            nlohmann::json::parse(R"({"scenarios": [{"scenario": ")" + A + R"(", "boots": 1, "result": "completed", "exit_status": 0},
                                                    {"scenario": ")" + C + R"(", "boots": 2, "result": "reset", "exit_status": 4}],
                                     "exit_status": 4})"));
}

TEST_F(HooksimCommandLineTest, TheExampleRunsFromStandardInput) {
  const HooksimResult R = Shell("--example | " + std::string(HOOKSIM_PATH) + " -");
  EXPECT_EQ(R.Status, 0) << R.Out;
  EXPECT_EQ(R.Out.rfind("Scenario: my platform\nboot 1: completed — ", 0), 0u) << R.Out;
  EXPECT_NE(R.Out.find("\nboot 2: completed — "), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("Driver0001 \"NetDxe\" started"), std::string::npos) << R.Out;
  const HooksimResult Bad = Shell("- < " + Write("bad.json", R"({"steps": 1})"));
  EXPECT_EQ(Bad.Status, 2);
  EXPECT_EQ(Bad.Out, "hooksim: (standard input): (top).steps: expected an array of steps\n");
}

TEST_F(HooksimCommandLineTest, AnImageThatCannotRunIsBadInputBeforeAnythingRuns) {
  const std::string Image = std::string(PROJECT_BUILD_ROOT) + "/efi/PlatformHookDxe.efi";
  ASSERT_TRUE(fs::exists(Image)) << "build the image first (make efi)";
  // The same image with its relocations marked stripped: it cannot move to where it runs.
  std::string Bytes;
  {
    std::ifstream In(Image, std::ios::binary);
    Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  const uint32_t Pe = static_cast<uint8_t>(Bytes[0x3C]) | static_cast<uint8_t>(Bytes[0x3D]) << 8;
  Bytes[Pe + 4 + 18] = static_cast<char>(Bytes[Pe + 4 + 18] | 1);  // IMAGE_FILE_RELOCS_STRIPPED
  const std::string Fixed = Write("fixed.efi", Bytes);
  fs::copy_file(std::string(PROJECT_BUILD_ROOT) + "/efi/PlatformHookDxe.map", Dir / "fixed.map");
  const HooksimResult R = RunHooksim("--summary --image " + Fixed + " " + ShippedScenario("wol_cold_boot.json"));
  EXPECT_EQ(R.Status, 2) << R.Out;
  EXPECT_EQ(R.Out.rfind("hooksim: --image: " + Fixed + ": the image has no base relocations and cannot move", 0), 0u) << R.Out;
  EXPECT_TRUE(R.Out.find('\n') == R.Out.size() - 1) << R.Out;
}

}  // namespace
}  // namespace sim::testing
