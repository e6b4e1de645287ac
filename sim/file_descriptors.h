// Whole-buffer reads and writes on a pipe or file descriptor, for the processes a boot and a
// fault sweep run in.
#pragma once

#include <string>

namespace sim {

// Writes all of Data; false when the descriptor refuses part of it.
bool WriteAll(int Fd, const std::string &Data);
// Reads until end of file or an error.
std::string ReadAll(int Fd);

}  // namespace sim
