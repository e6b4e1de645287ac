#include "sim/boot_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sim/emulation/driver_image.h"
#include "host/json/hex_text.h"
#include "sim/file_descriptors.h"
#include "sim/firmware/platform.h"
#include "sim/firmware/resident_records.h"
#include "sim/trace/symbol_names.h"

// Present only in a build with clang's source-based coverage (make coverage).
extern "C" __attribute__((weak)) int __llvm_profile_write_file(void);

namespace sim {
namespace {

using jsonvalues::HexText;

BootRunSettings &Settings() {
  static BootRunSettings S;
  return S;
}

// A fault of the driver image ends the boot as the same fault of the host build's driver
// would: the process dies of the signal.
[[noreturn]] void DieOfGuestFault(const GuestFault &F) {
  std::fprintf(stderr, "%s\n", F.what());
  std::fflush(stderr);
  std::signal(F.Signal, SIG_DFL);
  std::raise(F.Signal);
  _exit(128 + F.Signal);
}

std::string Grouped(uint64_t V) {
  std::string S = std::to_string(V);
  for (int At = static_cast<int>(S.size()) - 3; At > 0; At -= 3) S.insert(static_cast<size_t>(At), ",");
  return S;
}

std::string BaseName(const std::string &Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Records in the trace that the image runs, and where; points the host build's driver library,
// which fakes use as a helper (the device path text converter of
// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL), at P, as it would be once the host build's entry point
// has run.
void AnnounceImage(Platform &P, const ImageBoot &Image) {
  P.AttachDriverGlobals();
  const ImageFacts F = Image.Facts();
  P.Record("emulator",
           "driver: the image " + BaseName(F.Path) + " (" + Grouped(F.FileSize) +
               " bytes, PE32+ EFI boot-service driver), loaded and relocated at " + HexText(F.Base) +
               ", runs under CPU emulation; function names from " + BaseName(F.MapPath),
           {{"op", "image"}, {"path", F.Path}, {"size", F.FileSize}, {"base", F.Base}, {"entry", F.EntryPoint}});
}

// Records the deepest use of the image's stack and the calls in and out.
void RecordImageStack(Platform &P, const ImageBoot &Image) {
  const ImageStackUse U = Image.StackUse();
  P.Record("emulator",
           "stack: deepest use " + Grouped(U.Deepest) + " of " + Grouped(U.Size) + " bytes; " + Grouped(U.CallsIn) +
               " calls into the image, " + Grouped(U.CallsOut) + " calls out of it",
           {{"op", "stack"}, {"deepest", U.Deepest}, {"size", U.Size}, {"calls_in", U.CallsIn}, {"calls_out", U.CallsOut}});
}

// The child: the whole boot, then its record as JSON down the pipe.
// The record goes as CBOR: compact for the variable store's binary values, and it carries any
// bytes a text holds, as the driver wrote them, to be escaped when printed.
[[noreturn]] void RunChild(int Fd, const ScenarioBoot &Boot, const VariableStore &Variables, const BootBody &Body,
                           const RunOptions &Options) {
  nlohmann::json Out;
  {
    // With a driver image its memory and processor come first, so that the platform and
    // everything the boot makes lie in memory the image can reach.
    std::unique_ptr<ImageBoot> Image;
    if (UsingDriverImage()) {
      try {
        Image = std::make_unique<ImageBoot>();
      } catch (const std::exception &E) {
        std::fprintf(stderr, "cannot run the driver image: %s\n", E.what());
        _exit(3);
      }
    }
    const auto Owned = std::make_unique<Platform>();
    Platform &P = *Owned;
    if (Image) AnnounceImage(P, *Image);
    for (const auto &[Key, V] : Variables.All()) P.Variables().Put(Key.first, Key.second, V.Attributes, V.Data, V.ReadOnly);
    std::string End = "completed";
    bool Reset = false;
    try {
      PrepareBoot(P, Boot);
      if (Options.RecordDecodedHardware) P.Log().RecordDecodedHardware = true;
      if (Settings().Prepare) Settings().Prepare(P);
      if (Body) {
        Body(P, Boot);
      } else {
        P.StartDriver();
        for (const ScenarioStep &Step : Boot.Steps) RunStep(P, Step);
      }
    } catch (const BootEnded &E) {
      End = std::string("reset: ") + ResetTypeName(E.Type);
      Reset = true;
    } catch (const GuestFault &F) {
      DieOfGuestFault(F);
    } catch (const std::exception &E) {
      End = std::string("stopped: ") + E.what();
    }
    MarkResidentRecords(P.Pool());
    P.CheckEndOfBoot();
    if (Image) RecordImageStack(P, *Image);
    nlohmann::json Events = nlohmann::json::array();
    const auto &Kinds = Settings().EventKinds;
    for (const TraceEvent &E : P.Log().Events()) {
      if (!Kinds || Kinds->count(E.Kind) != 0) Events.push_back(ToJson(E));
    }
    Out = {{"events", Events},
           {"variables", P.Variables().ToJson()},
           {"end", End},
           {"reset", Reset},
           {"pool_outstanding", P.Pool().OutstandingNotResident()},
           {"pool_resident", P.Pool().Outstanding() - P.Pool().OutstandingNotResident()},
           {"images_leaked", P.Images().Leaked()},
           {"nv_writes", P.Variables().NonVolatileWrites},
           {"nv_identical_writes", P.Variables().IdenticalNonVolatileWrites},
           {"time_us", P.NowUs()},
           {"service_calls", P.Faults().Calls()},
           {"extra", Settings().Extra ? Settings().Extra(P) : nlohmann::json()}};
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
  // Standard error goes to a file of its own, read once the child is gone.
  FILE *Errors = Settings().CaptureErrors ? std::tmpfile() : nullptr;
  std::fflush(nullptr);
  const pid_t Child = fork();
  if (Child < 0) throw std::runtime_error("fork failed");
  if (Child == 0) {
    close(Pipe[0]);
    if (Errors != nullptr) dup2(fileno(Errors), STDERR_FILENO);
    RunChild(Pipe[1], Boot, Variables, Body, Options);
  }
  close(Pipe[1]);
  const std::string Data = ReadAll(Pipe[0]);
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (Errors != nullptr) {
    std::rewind(Errors);
    Outcome.Errors = ReadAll(fileno(Errors));
    std::fclose(Errors);
  }

  if (WIFSIGNALED(Status) || Data.empty()) {
    Outcome.Crashed = true;
    Outcome.End = WIFSIGNALED(Status) ? "crashed: signal " + std::to_string(WTERMSIG(Status)) + " (" + strsignal(WTERMSIG(Status)) + ")"
                                      : "crashed: exit status " + std::to_string(WEXITSTATUS(Status)) +
                                            (Settings().CaptureErrors ? "" : " (see the sanitizer report above)");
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
  Outcome.IdenticalNonVolatileWrites = J.at("nv_identical_writes").get<uint64_t>();
  Outcome.TimeUs = J.at("time_us").get<uint64_t>();
  Outcome.ServiceCalls = J.at("service_calls").get<uint64_t>();
  Outcome.Extra = J.at("extra");
  return Outcome;
}

void SetBootRunSettings(BootRunSettings S) { Settings() = std::move(S); }

std::vector<BootOutcome> RunScenario(const Scenario &S, const BootBody &Body) { return RunScenario(S, RunOptions{}, Body); }

std::vector<BootOutcome> RunScenario(const Scenario &S, const RunOptions &Options, const BootBody &Body) {
  // The program's symbol table, read once here rather than in every boot's process.
  SymbolNameAt(nullptr);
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
