#include "sim/boot_process.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/json/hex_text.h"
#include "sim/devices/hardware_bus.h"
#include "sim/emulation/call_driver.h"
#include "sim/emulation/driver_image.h"
#include "sim/file_descriptors.h"
#include "sim/firmware/platform.h"
#include "sim/firmware/resident_records.h"
#include "sim/trace/guid_names.h"
#include "sim/trace/symbol_names.h"

// Present only in a build with clang's source-based coverage (make coverage).
extern "C" __attribute__((weak)) int __llvm_profile_write_file(void);

namespace sim {
namespace {

using jsonvalues::HexText;

uint64_t gSettingsChanges = 0;

BootRunSettings &Settings() {
  static BootRunSettings S;
  return S;
}

// The shared page of the boot running in this process (in the child).
ChildState *gChild;

void Doing(const std::string &What) {
  if (gChild != nullptr) std::snprintf(gChild->Doing, sizeof(gChild->Doing), "%s", What.c_str());
}

std::string StepText(const ScenarioStep &S, size_t Index) {
  std::string What;
  switch (S.What) {
    case ScenarioStep::Kind::Hook: What = "hook " + HexText(S.HookId) + " phase " + std::to_string(S.Phase); break;
    case ScenarioStep::Kind::Callback: What = "callback Id " + std::to_string(S.CallbackId); break;
    case ScenarioStep::Kind::Install: What = "install " + GuidName(S.Guid); break;
    case ScenarioStep::Kind::Uninstall: What = "uninstall " + GuidName(S.Guid); break;
    case ScenarioStep::Kind::Signal: What = "signal " + GuidName(S.Guid); break;
    case ScenarioStep::Kind::GroupMember: What = "group member " + S.Label; break;
    case ScenarioStep::Kind::Call: What = "call " + S.Function; break;
  }
  return "playing steps[" + std::to_string(Index) + "] (" + What + ")";
}

// A fault of the driver image ends the boot as the same fault of the host build's driver
// would: the process dies of the signal.
[[noreturn]] void DieOfGuestFault(const GuestFault &F) {
  if (gChild != nullptr) gChild->DriverFaulted = 1;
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

// Eight bytes, little-endian: how the pieces of a record and a frame say their length.
std::string LengthText(uint64_t N) {
  std::string Out(8, '\0');
  for (int I = 0; I < 8; ++I) Out[I] = static_cast<char>(N >> (8 * I));
  return Out;
}
uint64_t LengthAt(const std::string &Text, size_t At) {
  uint64_t N = 0;
  for (int I = 0; I < 8; ++I) N |= uint64_t{static_cast<uint8_t>(Text[At + I])} << (8 * I);
  return N;
}

// The child: the whole boot, then its record down the pipe: first what the next boot needs
// (the variable store, and whether the run goes on), then the rest, so that whoever only
// carries the run on reads the first part alone. Each part is CBOR: compact for the variable
// store's binary values, and it carries any bytes a text holds, as the driver wrote them, to
// be escaped when printed.
bool RunAndSend(int Fd, const ScenarioBoot &Boot, const VariableStore &Variables, const BootBody &Body,
                const RunOptions &Options) {
  nlohmann::json Out, Carried;
  {
    // With a driver image its memory and processor come first, so that the platform and
    // everything the boot makes lie in memory the image can reach.
    std::unique_ptr<ImageBoot> Image;
    if (UsingDriverImage()) {
      Doing("loading the driver image");
      try {
        Image = std::make_unique<ImageBoot>();
      } catch (const std::exception &E) {
        std::fprintf(stderr, "cannot run the driver image: %s\n", FailureText(E).c_str());
        _exit(3);
      }
    }
    Doing("building the platform");
    const auto Owned = std::make_unique<Platform>();
    Platform &P = *Owned;
    if (Image) AnnounceImage(P, *Image);
    for (const auto &[Key, V] : Variables.All()) P.Variables().Put(Key.first, Key.second, V.Attributes, V.Data, V.ReadOnly);
    std::string End = "completed";
    bool Reset = false, SimulatorFault = false;
    try {
      PrepareBoot(P, Boot);
      if (Options.RecordDecodedHardware) P.Log().RecordDecodedHardware = true;
      if (Settings().Prepare) Settings().Prepare(P);
      if (Body) {
        Doing("running the boot");
        Body(P, Boot);
      } else {
        Doing("starting the driver");
        P.StartDriver();
        for (size_t I = 0; I < Boot.Steps.size(); ++I) {
          Doing(StepText(Boot.Steps[I], I));
          RunStep(P, Boot.Steps[I]);
        }
      }
    } catch (const BootEnded &E) {
      End = std::string("reset: ") + ResetTypeName(E.Type);
      Reset = true;
    } catch (const GuestFault &F) {
      DieOfGuestFault(F);
    } catch (const BootStopped &E) {
      End = std::string("stopped: ") + E.what();
    } catch (const std::exception &E) {
      // Not the driver's doing: the simulator failed to carry the boot.
      End = std::string("simulator fault while ") + gChild->Doing + ": " + FailureText(E);
      SimulatorFault = true;
    }
    Doing("ending the boot");
    MarkResidentRecords(P.Pool());
    P.CheckEndOfBoot();
    if (Image) RecordImageStack(P, *Image);
    nlohmann::json Events = nlohmann::json::array();
    const auto &Kinds = Settings().EventKinds;
    for (const TraceEvent &E : P.Log().Events()) {
      if (!Kinds || Kinds->count(E.Kind) != 0) Events.push_back(ToJson(E));
    }
    Carried = {{"variables", P.Variables().ToJson()}, {"simulator_fault", SimulatorFault}};
    Out = {{"events", Events},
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
  Doing("sending the boot's record");
  const std::vector<uint8_t> First = nlohmann::json::to_cbor(Carried), Rest = nlohmann::json::to_cbor(Out);
  std::string Record = LengthText(First.size());
  Record.append(First.begin(), First.end());
  Record.append(Rest.begin(), Rest.end());
  return WriteAll(Fd, Record);
}

[[noreturn]] void RunChild(int Fd, ChildState *State, const ScenarioBoot &Boot, const VariableStore &Variables,
                           const BootBody &Body, const RunOptions &Options) {
  gChild = State;
  SetDriverCallCounter(&State->DriverCalls);
  bool Ok = false;
  try {
    Ok = RunAndSend(Fd, Boot, Variables, Body, Options);
  } catch (const std::exception &E) {
    // Never back into the parent's code: this process ends here whatever happened.
    std::fprintf(stderr, "the boot's process failed while %s: %s\n", State->Doing, FailureText(E).c_str());
  }
  close(Fd);
  // _exit skips the exit handlers, among them the one that writes a coverage build's profile:
  // written here, the boot's coverage counts.
  if (__llvm_profile_write_file != nullptr) __llvm_profile_write_file();
  _exit(Ok ? 0 : 3);
}

}  // namespace

std::string FailureText(const std::exception &E) {
  if (dynamic_cast<const std::bad_alloc *>(&E) != nullptr) return "out of memory";
  return E.what();
}

BootProcessEnd RunBootProcess(const ScenarioBoot &Boot, const VariableStore &Variables, const BootBody &Body,
                              const RunOptions &Options) {
  BootProcessEnd End;
  // The page the child keeps its state in, shared with it and read once it is gone.
  void *Shared = mmap(nullptr, sizeof(ChildState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (Shared == MAP_FAILED) throw std::runtime_error(std::string("cannot map memory for a boot: ") + std::strerror(errno));
  struct Unmap {
    void *At;
    ~Unmap() { munmap(At, sizeof(ChildState)); }
  } Unmapper{Shared};
  auto *State = new (Shared) ChildState{0, 0, "starting the boot's process"};
  int Pipe[2];
  if (pipe(Pipe) != 0) throw std::runtime_error(std::string("cannot make a pipe for a boot: ") + std::strerror(errno));
  // Standard error goes to a file of its own, read once the child is gone.
  FILE *Errors = Settings().CaptureErrors ? std::tmpfile() : nullptr;
  std::fflush(nullptr);
  const pid_t Child = fork();
  if (Child < 0) throw std::runtime_error(std::string("cannot start a boot's process: ") + std::strerror(errno));
  if (Child == 0) {
    close(Pipe[0]);
    if (Errors != nullptr) dup2(fileno(Errors), STDERR_FILENO);
    RunChild(Pipe[1], State, Boot, Variables, Body, Options);
  }
  close(Pipe[1]);
  End.Record = ReadAll(Pipe[0]);
  close(Pipe[0]);
  while (waitpid(Child, &End.Status, 0) < 0 && errno == EINTR) {
  }
  if (Errors != nullptr) {
    std::rewind(Errors);
    End.Errors = ReadAll(fileno(Errors));
    std::fclose(Errors);
  }
  std::memcpy(&End.State, State, sizeof(ChildState));
  return End;
}

namespace {

// The two parts of a boot's record, or discarded values when it did not arrive whole.
std::pair<nlohmann::json, nlohmann::json> RecordParts(const BootProcessEnd &End, bool Both) {
  const bool Exited = WIFEXITED(End.Status) && WEXITSTATUS(End.Status) == 0;
  const std::string &R = End.Record;
  if (!Exited || R.size() < 8 || LengthAt(R, 0) > R.size() - 8) {
    return {nlohmann::json::value_t::discarded, nlohmann::json::value_t::discarded};
  }
  const auto Split = R.begin() + 8 + static_cast<long>(LengthAt(R, 0));
  nlohmann::json First = nlohmann::json::from_cbor(R.begin() + 8, Split, true, false);
  nlohmann::json Rest = Both ? nlohmann::json::from_cbor(Split, R.end(), true, false) : nlohmann::json();
  if (First.is_discarded() || Rest.is_discarded()) return {nlohmann::json::value_t::discarded, nlohmann::json::value_t::discarded};
  return {std::move(First), std::move(Rest)};
}

}  // namespace

std::optional<VariableStore> NextBootVariables(const BootProcessEnd &End) {
  const auto [First, Unread] = RecordParts(End, false);
  if (First.is_discarded() || First.at("simulator_fault").get<bool>()) return std::nullopt;
  VariableStore Variables = VariableStore::FromJson(First.at("variables"));
  Variables.DropVolatile();
  return Variables;
}

BootOutcome OutcomeOf(const BootProcessEnd &End, const VariableStore &Before) {
  BootOutcome Outcome;
  Outcome.VariablesBefore = Before;
  Outcome.Errors = End.Errors;
  const auto [First, J] = RecordParts(End, true);
  if (First.is_discarded()) {
    // The child died, or its record came short: in the driver if a call of it was running.
    const ChildState &State = End.State;
    const bool InDriver = State.DriverCalls > 0 || State.DriverFaulted != 0;
    const std::string Doing(State.Doing, strnlen(State.Doing, sizeof(State.Doing)));
    std::string How;
    if (WIFSIGNALED(End.Status)) {
      How = "signal " + std::to_string(WTERMSIG(End.Status)) + " (" + strsignal(WTERMSIG(End.Status)) + ")";
    } else if (!WIFEXITED(End.Status) || WEXITSTATUS(End.Status) != 0) {
      How = "exit status " + std::to_string(WEXITSTATUS(End.Status)) + (Settings().CaptureErrors ? "" : " (see the report above)");
    } else {
      How = "its record did not arrive whole";
    }
    Outcome.Crashed = true;
    Outcome.SimulatorFault = !InDriver;
    Outcome.End = InDriver ? "crashed: " + How : "simulator fault while " + Doing + ": " + How;
    Outcome.VariablesAfter = Before;
    return Outcome;
  }
  for (const auto &E : J.at("events")) Outcome.Events.push_back(TraceEventFromJson(E));
  Outcome.VariablesAfter = VariableStore::FromJson(First.at("variables"));
  Outcome.End = J.at("end").get<std::string>();
  Outcome.Reset = J.at("reset").get<bool>();
  Outcome.SimulatorFault = First.at("simulator_fault").get<bool>();
  Outcome.Crashed = Outcome.SimulatorFault;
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

std::string FrameOf(const BootProcessEnd &End) {
  std::string Body;
  Body.append(reinterpret_cast<const char *>(&End.Status), sizeof(End.Status));
  Body.append(reinterpret_cast<const char *>(&End.State), sizeof(End.State));
  Body += LengthText(End.Errors.size()) + End.Errors;
  Body += End.Record;
  return LengthText(Body.size()) + Body;
}

std::optional<BootProcessEnd> ReadFrame(int Fd) {
  std::string Length(8, '\0');
  if (!ReadExactly(Fd, Length.data(), 8)) return std::nullopt;
  std::string Body(LengthAt(Length, 0), '\0');
  const size_t Fixed = sizeof(int) + sizeof(ChildState) + 8;
  if (Body.size() < Fixed || !ReadExactly(Fd, Body.data(), Body.size())) return std::nullopt;
  BootProcessEnd End;
  std::memcpy(&End.Status, Body.data(), sizeof(int));
  std::memcpy(&End.State, Body.data() + sizeof(int), sizeof(ChildState));
  const uint64_t ErrorsSize = LengthAt(Body, sizeof(int) + sizeof(ChildState));
  if (ErrorsSize > Body.size() - Fixed) return std::nullopt;
  End.Errors = Body.substr(Fixed, ErrorsSize);
  End.Record = Body.substr(Fixed + ErrorsSize);
  return End;
}

std::vector<BootOutcome> CollectOutcomes(int Fd, const Scenario &S, const RunOptions &Options, const std::string &Who) {
  std::vector<BootOutcome> Outcomes;
  VariableStore Before = S.InitialVariables;
  while (Outcomes.size() < S.Boots.size()) {
    const std::optional<BootProcessEnd> End = ReadFrame(Fd);
    if (!End) {
      throw std::runtime_error(Who + " stopped after " + std::to_string(Outcomes.size()) + " of " + std::to_string(S.Boots.size()) +
                               " boots");
    }
    Outcomes.push_back(OutcomeOf(*End, Before));
    const BootOutcome &Last = Outcomes.back();
    if (Options.OnBootEnded) Options.OnBootEnded(Outcomes.size() - 1, Last);
    if (Last.Crashed) break;
    Before = Last.VariablesAfter;
    Before.DropVolatile();
  }
  return Outcomes;
}

void SetBootRunSettings(BootRunSettings S) {
  Settings() = std::move(S);
  ++gSettingsChanges;
}

uint64_t BootRunSettingsChanges() { return gSettingsChanges; }

}  // namespace sim
