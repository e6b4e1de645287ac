#include "host/files/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace files {
namespace {

std::string TooLarge(size_t Limit, const std::string &Kind) {
  return "larger than " + SizeText(Limit) + ", the limit for " + Kind;
}

struct Descriptor {
  int Fd;
  ~Descriptor() {
    if (Fd >= 0) close(Fd);
  }
};

}  // namespace

std::string SizeText(size_t Bytes) {
  if (Bytes >= (1u << 20) && Bytes % (1u << 20) == 0) return std::to_string(Bytes >> 20) + " MiB";
  if (Bytes >= (1u << 10) && Bytes % (1u << 10) == 0) return std::to_string(Bytes >> 10) + " KiB";
  return std::to_string(Bytes) + " bytes";
}

std::string ReadBoundedDescriptor(int Fd, const std::string &Name, size_t Limit, const std::string &Kind) {
  struct stat Info {};
  if (fstat(Fd, &Info) != 0) throw FileError(Name, std::string("cannot read the file: ") + std::strerror(errno));
  if (S_ISDIR(Info.st_mode)) throw FileError(Name, "is a directory, expected " + Kind);
  if (S_ISREG(Info.st_mode) && static_cast<uint64_t>(Info.st_size) > Limit) throw FileError(Name, TooLarge(Limit, Kind));
  std::string Out;
  if (S_ISREG(Info.st_mode)) Out.reserve(static_cast<size_t>(Info.st_size));
  char Buffer[65536];
  for (;;) {
    const ssize_t N = read(Fd, Buffer, sizeof(Buffer));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) throw FileError(Name, std::string("cannot read the file: ") + std::strerror(errno));
    if (N == 0) break;
    // A file that grows while it is read, or a device, meets the limit here.
    if (Out.size() + static_cast<size_t>(N) > Limit) throw FileError(Name, TooLarge(Limit, Kind));
    Out.append(Buffer, static_cast<size_t>(N));
  }
  return Out;
}

std::string ReadBoundedFile(const std::string &Path, size_t Limit, const std::string &Kind) {
  if (Path.empty()) throw FileError("(no file name)", "expected the path of " + Kind);
  const Descriptor File{open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (File.Fd < 0) throw FileError(Path, std::string("cannot open the file: ") + std::strerror(errno));
  // Opened without blocking so that a FIFO with no writer cannot hang the open; reads block.
  const int Flags = fcntl(File.Fd, F_GETFL);
  if (Flags >= 0) fcntl(File.Fd, F_SETFL, Flags & ~O_NONBLOCK);
  return ReadBoundedDescriptor(File.Fd, Path, Limit, Kind);
}

std::vector<uint8_t> ReadBoundedBytes(const std::string &Path, size_t Limit, const std::string &Kind) {
  const std::string Text = ReadBoundedFile(Path, Limit, Kind);
  return std::vector<uint8_t>(Text.begin(), Text.end());
}

}  // namespace files
