#include "sim/boot_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "sim/firmware/platform.h"
#include "sim/firmware/resident_records.h"

// Present only in a build with clang's source-based coverage (make coverage).
extern "C" __attribute__((weak)) int __llvm_profile_write_file(void);

namespace sim {
namespace {

bool WriteAll(int Fd, const std::string &Data) {
  size_t Done = 0;
  while (Done < Data.size()) {
    const ssize_t N = write(Fd, Data.data() + Done, Data.size() - Done);
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

std::string ReadAll(int Fd) {
  std::string Out;
  char Buf[65536];
  for (;;) {
    const ssize_t N = read(Fd, Buf, sizeof(Buf));
    if (N <= 0) break;
    Out.append(Buf, static_cast<size_t>(N));
  }
  return Out;
}

const char *ResetName(EFI_RESET_TYPE T) {
  switch (T) {
    case EfiResetCold: return "EfiResetCold";
    case EfiResetWarm: return "EfiResetWarm";
    case EfiResetShutdown: return "EfiResetShutdown";
    default: return "EfiResetPlatformSpecific";
  }
}

// The child: the whole boot, then its record as JSON down the pipe.
// The record goes as CBOR: compact for the variable store's binary values, and it carries any
// bytes a text holds, as the driver wrote them, to be escaped when printed.
[[noreturn]] void RunChild(int Fd, const ScenarioBoot &Boot, const VariableStore &Variables, const BootBody &Body,
                           const RunOptions &Options) {
  nlohmann::json Out;
  {
    Platform P;
    for (const auto &[Key, V] : Variables.All()) P.Variables().Put(Key.first, Key.second, V.Attributes, V.Data, V.ReadOnly);
    std::string End = "completed";
    bool Reset = false;
    try {
      PrepareBoot(P, Boot);
      if (Options.RecordDecodedHardware) P.Log().RecordDecodedHardware = true;
      if (Body) {
        Body(P, Boot);
      } else {
        P.StartDriver();
        for (const ScenarioStep &Step : Boot.Steps) RunStep(P, Step);
      }
    } catch (const BootEnded &E) {
      End = std::string("reset: ") + ResetName(E.Type);
      Reset = true;
    } catch (const std::exception &E) {
      End = std::string("stopped: ") + E.what();
    }
    MarkResidentRecords(P.Pool());
    nlohmann::json Events = nlohmann::json::array();
    for (const TraceEvent &E : P.Log().Events()) Events.push_back(ToJson(E));
    Out = {{"events", Events},
           {"variables", P.Variables().ToJson()},
           {"end", End},
           {"reset", Reset},
           {"pool_outstanding", P.Pool().OutstandingNotResident()},
           {"pool_resident", P.Pool().Outstanding() - P.Pool().OutstandingNotResident()},
           {"images_leaked", P.Images().Leaked()},
           {"nv_writes", P.Variables().NonVolatileWrites},
           {"time_us", P.NowUs()}};
  }
  std::vector<uint8_t> Cbor;
  nlohmann::json::to_cbor(Out, Cbor);
  const bool Ok = WriteAll(Fd, std::string(Cbor.begin(), Cbor.end()));
  close(Fd);
  // _exit skips the exit handlers, among them the one that writes a coverage build's profile:
  // written here, the boot's coverage counts.
  if (__llvm_profile_write_file != nullptr) __llvm_profile_write_file();
  _exit(Ok ? 0 : 3);
}

}  // namespace

BootOutcome RunBootInChild(const ScenarioBoot &Boot, const VariableStore &Variables, const BootBody &Body) {
  return RunBootInChild(Boot, Variables, Body, RunOptions{});
}

BootOutcome RunBootInChild(const ScenarioBoot &Boot, const VariableStore &Variables, const BootBody &Body,
                           const RunOptions &Options) {
  BootOutcome Outcome;
  Outcome.VariablesBefore = Variables;
  int Pipe[2];
  if (pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  const pid_t Child = fork();
  if (Child < 0) throw std::runtime_error("fork failed");
  if (Child == 0) {
    close(Pipe[0]);
    RunChild(Pipe[1], Boot, Variables, Body, Options);
  }
  close(Pipe[1]);
  const std::string Data = ReadAll(Pipe[0]);
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);

  if (WIFSIGNALED(Status) || Data.empty()) {
    Outcome.Crashed = true;
    Outcome.End = WIFSIGNALED(Status) ? "crashed: signal " + std::to_string(WTERMSIG(Status)) + " (" + strsignal(WTERMSIG(Status)) + ")"
                                      : "crashed: exit status " + std::to_string(WEXITSTATUS(Status)) +
                                            " (see the sanitizer report above)";
    Outcome.VariablesAfter = Variables;
    return Outcome;
  }
  const nlohmann::json J = nlohmann::json::from_cbor(Data.begin(), Data.end());
  for (const auto &E : J.at("events")) Outcome.Events.push_back(TraceEventFromJson(E));
  Outcome.VariablesAfter = VariableStore::FromJson(J.at("variables"));
  Outcome.End = J.at("end").get<std::string>();
  Outcome.Reset = J.at("reset").get<bool>();
  Outcome.PoolOutstanding = J.at("pool_outstanding").get<size_t>();
  Outcome.PoolResident = J.at("pool_resident").get<size_t>();
  Outcome.ImagesLeaked = J.at("images_leaked").get<std::vector<std::string>>();
  Outcome.NonVolatileWrites = J.at("nv_writes").get<uint64_t>();
  Outcome.TimeUs = J.at("time_us").get<uint64_t>();
  return Outcome;
}

std::vector<BootOutcome> RunScenario(const Scenario &S, const BootBody &Body) { return RunScenario(S, RunOptions{}, Body); }

std::vector<BootOutcome> RunScenario(const Scenario &S, const RunOptions &Options, const BootBody &Body) {
  std::vector<BootOutcome> Outcomes;
  VariableStore Variables = S.InitialVariables;
  for (const ScenarioBoot &Boot : S.Boots) {
    Outcomes.push_back(RunBootInChild(Boot, Variables, Body, Options));
    if (Outcomes.back().Crashed) break;
    Variables = Outcomes.back().VariablesAfter;
    Variables.DropVolatile();
  }
  return Outcomes;
}

}  // namespace sim
