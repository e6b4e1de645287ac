// Runs the hooksim binary the way a person does, for the tests of what it prints. As every
// test that runs driver code, a run fails its test when the report shows a misuse.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <string>
#include <vector>

namespace sim::testing {

struct HooksimResult {
  int Status;       // the exit status
  std::string Out;  // standard output and standard error together
};

// The misuse events of a report, as text lines ("[   0.000100 s] misuse   ...") or JSON events
// ("kind": "misuse"): each from where it begins to the end of its line. (A scan rather than a
// regular expression: every test of the tool reads reports of thousands of lines with it.)
inline std::string MisusesIn(const std::string &Report) {
  // Where in Line a misuse event begins, or npos.
  const auto Begin = [](std::string_view Line) {
    size_t Found = Line.find("] misuse ");
    for (size_t At = Line.find("\"kind\":"); At != std::string_view::npos && At < Found; At = Line.find("\"kind\":", At + 1)) {
      const size_t Value = Line.find_first_not_of(' ', At + 7);
      if (Value != std::string_view::npos && Line.substr(Value, 8) == "\"misuse\"") {
        Found = At;
        break;
      }
    }
    return Found;
  };
  std::string Found;
  const std::string_view Text(Report);
  for (size_t From = 0; From < Text.size();) {
    const size_t End = std::min(Text.find('\n', From), Text.size());
    const std::string_view Line = Text.substr(From, End - From);
    if (const size_t At = Begin(Line); At != std::string_view::npos) Found += "  " + std::string(Line.substr(At)) + "\n";
    From = End + 1;
  }
  return Found;
}

// hooksim with Args (HOOKSIM_PATH is set for each test of the tool). Tests read the trace: it
// is asked for (--trace) unless Args choose what to print themselves.
inline HooksimResult RunHooksim(const std::string &Args) {
  bool Chosen = false;
  for (const char *Mode : {"--json", "--summary", "--brief", "--trace", "--version", "--help", "--hook", "--kind", "--sweep",
                           "--power-cut", "--example"}) {
    Chosen |= Args.find(Mode) != std::string::npos;
  }
  const std::string Command = std::string(HOOKSIM_PATH) + (Chosen ? " " : " --trace ") + Args + " 2>&1";
  FILE *Pipe = popen(Command.c_str(), "r");
  std::string Out;
  std::array<char, 4096> Buf;
  while (size_t N = fread(Buf.data(), 1, Buf.size(), Pipe)) Out.append(Buf.data(), N);
  const std::string Misuses = MisusesIn(Out);
  EXPECT_TRUE(Misuses.empty()) << "hooksim " << Args << " shows misuses:\n" << Misuses;
  return {WEXITSTATUS(pclose(Pipe)), Out};
}

// The path of a scenario shipped in scenarios/.
inline std::string ShippedScenario(const std::string &Name) { return std::string(PROJECT_SOURCE_DIR) + "/scenarios/" + Name; }

// The names of the scenarios shipped in scenarios/, without ".json", sorted.
inline std::vector<std::string> ShippedScenarioNames() {
  std::vector<std::string> Names;
  for (const auto &Entry : std::filesystem::directory_iterator(std::string(PROJECT_SOURCE_DIR) + "/scenarios")) {
    if (Entry.path().extension() == ".json") Names.push_back(Entry.path().stem().string());
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

}  // namespace sim::testing
