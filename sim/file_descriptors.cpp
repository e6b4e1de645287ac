/*
 * Loops over write and read until a transfer is complete, since one call may move fewer bytes than
 * asked and a signal may interrupt it.
 */
#include "sim/file_descriptors.h"

#include <unistd.h>

#include <cerrno>

namespace sim {

bool WriteAll(int Fd, const std::string &Data) {
  size_t Done = 0;
  while (Done < Data.size()) {
    const ssize_t N = write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

bool ReadExactly(int Fd, char *Into, size_t Size) {
  for (size_t Done = 0; Done < Size;) {
    const ssize_t N = read(Fd, Into + Done, Size - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

std::string ReadAll(int Fd) {
  std::string Out;
  char Buf[65536];
  for (;;) {
    const ssize_t N = read(Fd, Buf, sizeof(Buf));
    if (N < 0 && errno == EINTR) continue;
    // End of file and an error both end the loop, so the caller gets the bytes read so far in
    // either case.
    if (N <= 0) break;
    Out.append(Buf, static_cast<size_t>(N));
  }
  return Out;
}

}  // namespace sim
