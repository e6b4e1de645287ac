// Runs the hooksim binary the way a person does, for the tests of what it prints.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace sim::testing {

struct HooksimResult {
  int Status;       // the exit status
  std::string Out;  // standard output and standard error together
};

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
  return {WEXITSTATUS(pclose(Pipe)), Out};
}

// The path of a scenario shipped in scenarios/.
inline std::string ShippedScenario(const std::string &Name) { return std::string(PROJECT_SOURCE_DIR) + "/scenarios/" + Name; }

}  // namespace sim::testing
