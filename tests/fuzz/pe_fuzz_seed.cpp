// Writes the small image of tests/support/minimal_pe.h as a seed for pe_loader_fuzz.
#include <fstream>

#include "tests/support/minimal_pe.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const std::vector<uint8_t> Image = pe::testing::MinimalDriver();
  std::ofstream(argv[1], std::ios::binary)
      .write(reinterpret_cast<const char *>(Image.data()), static_cast<std::streamsize>(Image.size()));
  return 0;
}
