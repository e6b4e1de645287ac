// Reading a whole input file that may be hostile: what a tool is given (a scenario, a key, an
// image, a capsule, a flash image) can be a device that never ends (/dev/zero), a pipe, or a
// file far larger than any input of its kind. Each kind has a stated limit: a regular file
// larger than it is refused before a byte is read, and anything else is read up to one byte
// past the limit and then refused, so that no input makes a tool run out of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace files {

// Limits of the input kinds the tools read; the docs name them.
inline constexpr size_t kMaxPemKeyBytes = 64u << 10;
inline constexpr size_t kMaxImageBytes = 16u << 20;
inline constexpr size_t kMaxLinkMapBytes = 64u << 20;
inline constexpr size_t kMaxCapsuleBytes = 64u << 20;
inline constexpr size_t kMaxFlashImageBytes = 64u << 20;

// "PATH: what went wrong", one line: the file's name and the reason, never a library's text.
struct FileError : std::runtime_error {
  FileError(const std::string &PathName, const std::string &Reason)
      : std::runtime_error(PathName + ": " + Reason), Path(PathName), Why(Reason) {}
  std::string Path;
  std::string Why;  // without the path
};

// "64 KiB", "16 MiB", "1000 bytes": a limit as the messages give it.
std::string SizeText(size_t Bytes);

// The whole file at Path, at most Limit bytes. Kind names what the file should be ("a PEM
// key", "a driver image") in the refusal of one that is too large: "k.pem: larger than 64 KiB,
// the limit for a PEM key". A missing or unreadable file, a directory and a read error are
// FileErrors with the system's reason (strerror). "-" is not special here.
std::string ReadBoundedFile(const std::string &Path, size_t Limit, const std::string &Kind);
std::vector<uint8_t> ReadBoundedBytes(const std::string &Path, size_t Limit, const std::string &Kind);
// The same for an open descriptor (standard input); Name stands for it in messages.
std::string ReadBoundedDescriptor(int Fd, const std::string &Name, size_t Limit, const std::string &Kind);

}  // namespace files
