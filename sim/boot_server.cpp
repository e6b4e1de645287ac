#include "sim/boot_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/boot_process.h"
#include "sim/emulation/driver_image.h"
#include "sim/file_descriptors.h"
#include "sim/siblings/named_keys.h"
#include "sim/trace/symbol_names.h"

// Present only in a build with clang's source-based coverage (make coverage).
extern "C" __attribute__((weak)) int __llvm_profile_write_file(void);

namespace sim {
namespace {

struct Server {
  pid_t Pid = -1;
  int Requests = -1;  // to the server
  int Frames = -1;    // from it
  // The choices it was started with.
  uint64_t SettingsChanges = 0;
  bool Image = false;
  uint64_t Seed = 0;
};
Server gServer;

// A request: the scenario's origin, its starting variables and each boot's part of its
// document, each boot in a CBOR piece of its own behind its length, so that the server keeps
// them as compact bytes and decodes one at a time.
std::string Piece(const nlohmann::json &J) {
  const std::vector<uint8_t> Cbor = nlohmann::json::to_cbor(J);
  std::string Out(8, '\0');
  for (int I = 0; I < 8; ++I) Out[I] = static_cast<char>(Cbor.size() >> (8 * I));
  return Out.append(Cbor.begin(), Cbor.end());
}

std::string Request(const Scenario &S, const RunOptions &Options) {
  std::string Out = Piece({{"origin", S.Origin},
                           {"variables", S.InitialVariables.ToJson()},
                           {"boots", S.Boots.size()},
                           {"decoded_hardware", Options.RecordDecodedHardware}});
  for (size_t I = 0; I < S.Boots.size(); ++I) {
    std::string Path;
    nlohmann::json Source = ScenarioBootSource(S, I, Path);
    Out += Piece({{"source", std::move(Source)}, {"path", Path}});
  }
  return Out;
}

// The next piece's bytes; nullopt at the end of the pipe.
std::optional<std::string> ReadPiece(int Fd) {
  char Length[8];
  if (!ReadExactly(Fd, Length, 8)) return std::nullopt;
  uint64_t Size = 0;
  for (int I = 0; I < 8; ++I) Size |= uint64_t{static_cast<uint8_t>(Length[I])} << (8 * I);
  std::string Body(Size, '\0');
  if (!ReadExactly(Fd, Body.data(), Size)) return std::nullopt;
  return Body;
}

nlohmann::json Decoded(const std::string &Piece) { return nlohmann::json::from_cbor(Piece.begin(), Piece.end()); }

// The server's life: a scenario at a time, a boot at a time, each boot's end as a frame. The
// whole request is read before the first boot runs, so that the program, which writes it in
// one go before it reads a frame, never waits on a full pipe while the server waits on it.
[[noreturn]] void Serve(int Requests, int Frames) {
  int Exit = 0;
  try {
    while (const std::optional<std::string> Head = ReadPiece(Requests)) {
      const nlohmann::json R = Decoded(*Head);
      RunOptions Options;
      Options.RecordDecodedHardware = R.at("decoded_hardware").get<bool>();
      const std::string Origin = R.at("origin").get<std::string>();
      VariableStore Variables = VariableStore::FromJson(R.at("variables"));
      std::vector<std::string> Boots(R.at("boots").get<size_t>());
      for (std::string &Boot : Boots) {
        std::optional<std::string> Read = ReadPiece(Requests);
        if (!Read) throw std::runtime_error("the request came short");
        Boot = std::move(*Read);
      }
      for (std::string &Piece : Boots) {
        const ScenarioBoot Boot = [&] {
          const nlohmann::json B = Decoded(Piece);
          return ParseScenarioBoot(B.at("source"), Origin, B.at("path").get<std::string>());
        }();
        std::string().swap(Piece);
        const BootProcessEnd End = RunBootProcess(Boot, Variables, nullptr, Options);
        if (!WriteAll(Frames, FrameOf(End))) throw std::runtime_error("the frames' pipe is closed");
        std::optional<VariableStore> Next = NextBootVariables(End);
        if (!Next) break;
        Variables = std::move(*Next);
      }
    }
  } catch (const std::exception &E) {
    std::fprintf(stderr, "the boot server failed: %s\n", FailureText(E).c_str());
    Exit = 3;
  }
  if (__llvm_profile_write_file != nullptr) __llvm_profile_write_file();
  _exit(Exit);
}

}  // namespace

void StartBootServer() {
  if (gServer.Pid > 0) return;
  // The program's symbol table, read once here rather than in every boot's process.
  SymbolNameAt(nullptr);
  int ToServer[2], FromServer[2];
  if (pipe(ToServer) != 0) throw std::runtime_error(std::string("cannot make a pipe for the boot server: ") + std::strerror(errno));
  if (pipe(FromServer) != 0) {
    close(ToServer[0]);
    close(ToServer[1]);
    throw std::runtime_error(std::string("cannot make a pipe for the boot server: ") + std::strerror(errno));
  }
  std::fflush(nullptr);
  const pid_t Pid = fork();
  if (Pid < 0) throw std::runtime_error(std::string("cannot start the boot server: ") + std::strerror(errno));
  if (Pid == 0) {
    close(ToServer[1]);
    close(FromServer[0]);
    Serve(ToServer[0], FromServer[1]);
  }
  close(ToServer[0]);
  close(FromServer[1]);
  gServer = {Pid, ToServer[1], FromServer[0], BootRunSettingsChanges(), UsingDriverImage(), NamedKeySeed()};
}

void StopBootServer() {
  if (gServer.Pid <= 0) return;
  close(gServer.Requests);
  close(gServer.Frames);
  int Status = 0;
  while (waitpid(gServer.Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  gServer = {};
}

std::optional<std::vector<BootOutcome>> RunOnBootServer(const Scenario &S, const RunOptions &Options) {
  if (gServer.Pid <= 0 || !S.Source.is_object() || S.Boots.empty()) return std::nullopt;
  if (gServer.SettingsChanges != BootRunSettingsChanges() || gServer.Image != UsingDriverImage() || gServer.Seed != NamedKeySeed()) {
    return std::nullopt;
  }
  if (!WriteAll(gServer.Requests, Request(S, Options))) throw std::runtime_error("the boot server is gone");
  try {
    return CollectOutcomes(gServer.Frames, S, Options, "the boot server");
  } catch (...) {
    // Its frames of this scenario can no longer be told from the next one's.
    kill(gServer.Pid, SIGKILL);
    StopBootServer();
    throw;
  }
}

}  // namespace sim
