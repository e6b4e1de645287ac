// Everything hooksim writes, each write checked: a report that could not be written whole is
// an error with the system's reason (a full disk, a closed pipe), never a run that seems to
// have succeeded. Files are written through a temporary file beside them and renamed over the
// name only once whole, so that a failure never leaves half a file.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace hooksim {

// "standard output: No space left on device", "out.svg: Permission denied".
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void WriteStdout(std::string_view Text);
void WriteFileWhole(const std::string &Path, std::string_view Text);

}  // namespace hooksim
