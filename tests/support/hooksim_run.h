// Runs the hooksim binary the way a person does, for the tests of what it prints. As every
// test that runs driver code, a run fails its test when the report shows a misuse.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace sim::testing {

struct HooksimResult {
  int Status;       // the exit status
  std::string Out;  // standard output and standard error together
};

// The misuse events of a report, as text lines ("[   0.000100 s] misuse   ...") or JSON events
// ("kind": "misuse").
inline std::string MisusesIn(const std::string &Report) {
  static const std::regex kMisuse(R"((\] misuse +[^\n]*)|("kind": *"misuse"[^\n]*))");
  std::string Found;
  for (std::sregex_iterator It(Report.begin(), Report.end(), kMisuse), End; It != End; ++It) Found += "  " + It->str() + "\n";
  return Found;
}

// hooksim with Args (HOOKSIM_PATH is set for each test of the tool). Tests read the trace: it
// is asked for (--trace) unless Args choose what to print themselves.
inline HooksimResult RunHooksim(const std::string &Args) {
  bool Chosen = false;
  for (const char *Mode : {"--json", "--summary", "--trace", "--version", "--help", "--hook", "--kind"}) {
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
