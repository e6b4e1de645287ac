#include "checked_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace hooksim {
namespace {

std::string Reason() { return std::strerror(errno); }

void WriteAll(int Fd, std::string_view Text, const std::string &Name) {
  while (!Text.empty()) {
    const ssize_t N = write(Fd, Text.data(), Text.size());
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) throw WriteError(Name + ": " + (N < 0 ? Reason() : "nothing was written"));
    Text.remove_prefix(static_cast<size_t>(N));
  }
}

}  // namespace

void WriteStdout(std::string_view Text) {
  // Whatever a library may have buffered goes first.
  if (std::fflush(stdout) != 0) throw WriteError("standard output: " + Reason());
  WriteAll(STDOUT_FILENO, Text, "standard output");
}

void WriteFileWhole(const std::string &Path, std::string_view Text) {
  std::error_code Error;
  std::filesystem::path Target(Path);
  // A link is followed: the file it names is the one replaced, and the link stays.
  if (std::filesystem::is_symlink(Target, Error)) Target = std::filesystem::weakly_canonical(Target, Error);
  const auto Status = std::filesystem::status(Target, Error);
  if (std::filesystem::is_directory(Status)) throw WriteError(Path + ": is a directory");
  if (std::filesystem::exists(Status) && !std::filesystem::is_regular_file(Status)) {
    // A device or a pipe cannot be replaced: it is written to as it is.
    const int Fd = open(Target.c_str(), O_WRONLY | O_CLOEXEC);
    if (Fd < 0) throw WriteError(Path + ": " + Reason());
    try {
      WriteAll(Fd, Text, Path);
    } catch (...) {
      close(Fd);
      throw;
    }
    if (close(Fd) != 0) throw WriteError(Path + ": " + Reason());
    return;
  }
  const std::filesystem::path Dir = Target.has_parent_path() ? Target.parent_path() : std::filesystem::path(".");
  std::string Temporary = (Dir / ("." + Target.filename().string() + ".XXXXXX")).string();
  const std::string Final = Target.string();
  const int Fd = mkstemp(Temporary.data());
  if (Fd < 0) throw WriteError(Path + ": " + Reason());
  bool Closed = false;
  try {
    WriteAll(Fd, Text, Path);
    // mkstemp makes the file for its owner alone; a report is as readable as any new file.
    const mode_t Mask = umask(0);
    umask(Mask);
    fchmod(Fd, 0666 & ~Mask);
    if (fsync(Fd) != 0 && errno != EINVAL) throw WriteError(Path + ": " + Reason());
    Closed = true;
    if (close(Fd) != 0) throw WriteError(Path + ": " + Reason());
  } catch (...) {
    if (!Closed) close(Fd);
    unlink(Temporary.c_str());
    throw;
  }
  if (std::rename(Temporary.c_str(), Final.c_str()) != 0) {
    const std::string Why = Reason();
    unlink(Temporary.c_str());
    throw WriteError(Path + ": " + Why);
  }
}

}  // namespace hooksim
