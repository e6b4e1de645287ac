#include "sim/boot_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sim/boot_process.h"
#include "sim/boot_server.h"
#include "sim/file_descriptors.h"
#include "sim/trace/symbol_names.h"

// Present only in a build with clang's source-based coverage (make coverage).
extern "C" __attribute__((weak)) int __llvm_profile_write_file(void);

namespace sim {
namespace {

// ---- The runner process of a scenario of several boots ---------------------------------
// A process forked for every boot copies its parent's page tables, and a parent that keeps
// every outcome grows with each boot: forked from it, a run of n boots takes time in n^2. So
// the boots of a scenario are forked by a runner process that keeps nothing but the variable
// store it carries from boot to boot, and that sends each boot's end to the parent as a frame
// as soon as the boot is over.

[[noreturn]] void RunRunner(int Fd, const Scenario &S, const BootBody &Body, const RunOptions &Options) {
  int Exit = 0;
  try {
    VariableStore Variables = S.InitialVariables;
    for (const ScenarioBoot &Boot : S.Boots) {
      const BootProcessEnd End = RunBootProcess(Boot, Variables, Body, Options);
      if (!WriteAll(Fd, FrameOf(End))) break;  // the parent is gone
      std::optional<VariableStore> Next = NextBootVariables(End);
      if (!Next) break;
      Variables = std::move(*Next);
    }
  } catch (const std::exception &E) {
    std::fprintf(stderr, "the process that runs the boots failed: %s\n", FailureText(E).c_str());
    Exit = 3;
  }
  close(Fd);
  if (__llvm_profile_write_file != nullptr) __llvm_profile_write_file();
  _exit(Exit);
}

std::vector<BootOutcome> RunThroughRunner(const Scenario &S, const RunOptions &Options, const BootBody &Body) {
  int Pipe[2];
  if (pipe(Pipe) != 0) throw std::runtime_error(std::string("cannot make a pipe for the boots: ") + std::strerror(errno));
  std::fflush(nullptr);
  const pid_t Runner = fork();
  if (Runner < 0) throw std::runtime_error(std::string("cannot start the process that runs the boots: ") + std::strerror(errno));
  if (Runner == 0) {
    close(Pipe[0]);
    RunRunner(Pipe[1], S, Body, Options);
  }
  close(Pipe[1]);
  // However this ends, the runner and its pipe go with it.
  struct Reap {
    int Fd;
    pid_t Pid;
    bool Done = false;
    int Status = 0;
    int Wait() {
      close(Fd);
      while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
      }
      Done = true;
      return Status;
    }
    ~Reap() {
      if (Done) return;
      kill(Pid, SIGKILL);
      Wait();
    }
  } Runs{Pipe[0], Runner};
  std::vector<BootOutcome> Outcomes = CollectOutcomes(Runs.Fd, S, Options, "the process that runs the boots");
  Runs.Wait();
  return Outcomes;
}

}  // namespace

BootOutcome RunBootInChild(const ScenarioBoot &Boot, const VariableStore &Variables, const BootBody &Body) {
  return RunBootInChild(Boot, Variables, Body, RunOptions{});
}

BootOutcome RunBootInChild(const ScenarioBoot &Boot, const VariableStore &Variables, const BootBody &Body,
                           const RunOptions &Options) {
  return OutcomeOf(RunBootProcess(Boot, Variables, Body, Options), Variables);
}

std::vector<BootOutcome> RunScenario(const Scenario &S, const BootBody &Body) { return RunScenario(S, RunOptions{}, Body); }

std::vector<BootOutcome> RunScenario(const Scenario &S, const RunOptions &Options, const BootBody &Body) {
  // The program's symbol table, read once here rather than in every boot's process.
  SymbolNameAt(nullptr);
  if (S.Boots.size() > 1 && !Body) {
    if (std::optional<std::vector<BootOutcome>> Served = RunOnBootServer(S, Options)) return std::move(*Served);
  }
  if (S.Boots.size() > 1) return RunThroughRunner(S, Options, Body);
  std::vector<BootOutcome> Outcomes;
  if (S.Boots.empty()) return Outcomes;
  Outcomes.push_back(RunBootInChild(S.Boots[0], S.InitialVariables, Body, Options));
  if (Options.OnBootEnded) Options.OnBootEnded(0, Outcomes.back());
  return Outcomes;
}

}  // namespace sim
