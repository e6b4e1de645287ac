#include "host/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

namespace files {
namespace {

namespace fs = std::filesystem;

std::string Reason(const std::string &What) { return What + ": " + std::strerror(errno); }

// Path with every symbolic link on its last component followed, as far as the links lead
// (a dangling link gives the path it points to).
std::string FollowLinks(const std::string &Path) {
  fs::path P = Path;
  for (int Hops = 0; Hops < 40; ++Hops) {
    std::error_code Error;
    if (!fs::is_symlink(fs::symlink_status(P, Error))) break;
    const fs::path Target = fs::read_symlink(P, Error);
    if (Error) break;
    P = Target.is_absolute() ? Target : P.parent_path() / Target;
  }
  return P.string();
}

// What a path stands for: the device and inode of the file it names, or where nothing is yet,
// the path itself with its directories' links resolved.
struct Identity {
  bool Exists = false;
  bool Special = false;  // a device, a FIFO or a socket
  dev_t Device = 0;
  ino_t Inode = 0;
  std::string Where;
  bool operator==(const Identity &O) const {
    return Exists == O.Exists && (Exists ? Device == O.Device && Inode == O.Inode : Where == O.Where);
  }
};

Identity IdentityOf(const std::string &Path) {
  Identity Id;
  struct stat Info {};
  if (stat(Path.c_str(), &Info) == 0) {
    Id.Exists = true;
    Id.Special = S_ISCHR(Info.st_mode) || S_ISFIFO(Info.st_mode) || S_ISSOCK(Info.st_mode);
    Id.Device = Info.st_dev;
    Id.Inode = Info.st_ino;
    return Id;
  }
  std::error_code Error;
  const fs::path Followed = FollowLinks(Path);
  fs::path Where = fs::weakly_canonical(Followed, Error);
  if (Error) Where = fs::absolute(Followed, Error).lexically_normal();
  Id.Where = Where.string();
  return Id;
}

struct Descriptor {
  int Fd = -1;
  ~Descriptor() {
    if (Fd >= 0) close(Fd);
  }
};

// All of Bytes to Fd; false with errno set when a write fails.
bool WriteAll(int Fd, std::span<const uint8_t> Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t N = write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return false;
    if (N == 0) {
      errno = EIO;
      return false;
    }
    Done += static_cast<size_t>(N);
  }
  return true;
}

mode_t Umask() {
  const mode_t Mask = umask(0);
  umask(Mask);
  return Mask;
}

}  // namespace

void RefuseSameFile(const std::vector<NamedFile> &Files) {
  std::vector<std::pair<const NamedFile *, Identity>> Seen;
  for (const NamedFile &F : Files) {
    if (F.Path.empty()) continue;
    const Identity Id = IdentityOf(F.Path);
    if (Id.Special) continue;
    for (const auto &[Earlier, EarlierId] : Seen) {
      if (!(Id == EarlierId) || (!F.Output && !Earlier->Output)) continue;
      if (F.Output && Earlier->Output) {
        throw FileError(F.Path, F.Name + " names the same file as " + Earlier->Name + ": each output needs a file of its own");
      }
      const NamedFile &Out = F.Output ? F : *Earlier;
      const NamedFile &In = F.Output ? *Earlier : F;
      throw FileError(Out.Path, Out.Name + " names the same file as " + In.Name + ": an output never overwrites an input");
    }
    Seen.emplace_back(&F, Id);
  }
}

void WriteWholeFile(const std::string &Path, std::span<const uint8_t> Bytes, Access Mode) {
  if (Path.empty()) throw FileError("(no file name)", "expected the path of an output file");
  const std::string Target = FollowLinks(Path);
  struct stat Info {};
  const bool Exists = stat(Target.c_str(), &Info) == 0;
  if (Exists && S_ISDIR(Info.st_mode)) throw FileError(Path, "is a directory, expected the path of an output file");
  if (Exists && !S_ISREG(Info.st_mode)) {
    // A device or a FIFO: nothing to replace, and nothing beside it to write a temporary into.
    Descriptor Out{open(Target.c_str(), O_WRONLY | O_CLOEXEC)};
    if (Out.Fd < 0) throw FileError(Path, Reason("cannot open the file"));
    if (!WriteAll(Out.Fd, Bytes)) throw FileError(Path, Reason("cannot write the file"));
    const int Closing = Out.Fd;
    Out.Fd = -1;
    if (close(Closing) != 0) throw FileError(Path, Reason("cannot write the file"));
    return;
  }
  const fs::path Place(Target);
  const fs::path Directory = Place.has_parent_path() ? Place.parent_path() : fs::path(".");
  std::string Temporary = (Directory / ("." + Place.filename().string() + ".XXXXXX")).string();
  Descriptor Out{mkstemp(Temporary.data())};
  if (Out.Fd < 0) throw FileError(Path, Reason("cannot create a file in " + Directory.string()));
  const auto Fail = [&](const std::string &What) {
    const std::string Why = Reason(What);
    unlink(Temporary.c_str());
    throw FileError(Path, Why);
  };
  if (!WriteAll(Out.Fd, Bytes) || fsync(Out.Fd) != 0) Fail("cannot write the file");
  const mode_t Permissions = Mode == Access::OwnerOnly ? (S_IRUSR | S_IWUSR)
                             : Exists                  ? (Info.st_mode & 07777)
                                                       : (0666 & ~Umask());
  if (fchmod(Out.Fd, Permissions) != 0) Fail("cannot set the file's permissions");
  const int Closing = Out.Fd;
  Out.Fd = -1;
  if (close(Closing) != 0) Fail("cannot write the file");
  if (rename(Temporary.c_str(), Target.c_str()) != 0) Fail("cannot replace the file");
}

void WriteWholeFile(const std::string &Path, std::string_view Text, Access Mode) {
  WriteWholeFile(Path, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(Text.data()), Text.size()), Mode);
}

void WriteStandardOutput(std::string_view Text) {
  if (!WriteAll(STDOUT_FILENO, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(Text.data()), Text.size()))) {
    throw FileError("standard output", Reason("cannot write"));
  }
}

}  // namespace files
