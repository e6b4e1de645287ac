// Writing what a tool makes: output files written whole or not at all, never over one of the
// tool's inputs or another of its outputs, and standard output written with every error seen.
// A full disk, an unwritable directory or a closed pipe is a FileError with the system's reason
// (strerror), which the tools turn into exit status 1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/files/bounded_file.h"

namespace files {

// A file a command names, with the option or argument that names it ("--ffs", "IMAGE").
struct NamedFile {
  std::string Name;
  std::string Path;
  bool Output = false;
};

// Refuses (FileError) when two of Files name the same file once symbolic links are resolved:
// the same existing file (device and inode), or the same path where nothing is yet. So that an
// output never overwrites an input or another output ("genkey --out k.pem --public k.pem").
// Devices and FIFOs (/dev/null, /dev/stdout) are not files that an output could destroy and may
// be named more than once. Empty paths are left out.
void RefuseSameFile(const std::vector<NamedFile> &Files);

enum class Access {
  Default,     // a new file as the umask makes it; a replaced file keeps its permissions
  OwnerOnly,   // readable and writable by its owner alone, whatever it replaces (a private key)
};

// Writes Bytes to Path whole or not at all: into a temporary file in the same directory, which
// is flushed to the disk and then renamed over Path, so that a failure leaves Path as it was
// and no half-written file behind. A symbolic link is followed and its target replaced. A Path
// that names a device or a FIFO (/dev/null, /dev/stdout) is written directly.
void WriteWholeFile(const std::string &Path, std::span<const uint8_t> Bytes, Access Mode = Access::Default);
void WriteWholeFile(const std::string &Path, std::string_view Text, Access Mode = Access::Default);

// Writes Text to standard output (descriptor 1), all of it; FileError("standard output", the
// reason) when a write fails, as on a full disk (> /dev/full) or a closed pipe.
void WriteStandardOutput(std::string_view Text);

}  // namespace files
