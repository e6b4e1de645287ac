// Whole-buffer reads and writes on a pipe or file descriptor, for the processes a boot and a
// fault sweep run in.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// Writes all of Data; false when the descriptor refuses part of it.
bool WriteAll(int Fd, const std::string &Data);
// Reads exactly Size bytes into Into; false at the end of the pipe or on an error.
bool ReadExactly(int Fd, char *Into, size_t Size);
// Reads until end of file or an error.
std::string ReadAll(int Fd);

}  // namespace sim
