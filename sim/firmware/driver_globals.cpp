#include "sim/firmware/driver_globals.h"

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {
namespace {

// The two sections driver_globals_section.h names, as this process maps them.
struct Region {
  uint8_t *Start = nullptr;
  size_t Size = 0;
  std::vector<uint8_t> Pristine;
};

uintptr_t LoadBias() {
  uintptr_t Bias = 0;
  dl_iterate_phdr(
      [](dl_phdr_info *Info, size_t, void *Out) {
        *static_cast<uintptr_t *>(Out) = Info->dlpi_addr;
        return 1;  // the first object is the program itself
      },
      &Bias);
  return Bias;
}

// The sections' addresses from the program's own section headers. Their names are not C
// identifiers on purpose: the address sanitizer gives no red zones to globals in sections
// named like C identifiers, and only for those would the linker define __start_/__stop_
// symbols.
std::vector<Region> FindRegions() {
  std::ifstream File("/proc/self/exe", std::ios::binary);
  auto Read = [&](uint64_t At, void *Out, size_t Size) {
    File.seekg(static_cast<std::streamoff>(At));
    File.read(static_cast<char *>(Out), static_cast<std::streamsize>(Size));
    if (!File) throw std::runtime_error("driver globals: cannot read the program's section headers");
  };
  Elf64_Ehdr Header;
  Read(0, &Header, sizeof(Header));
  std::vector<Elf64_Shdr> Sections(Header.e_shnum);
  Read(Header.e_shoff, Sections.data(), Sections.size() * sizeof(Elf64_Shdr));
  if (Header.e_shstrndx >= Sections.size()) throw std::runtime_error("driver globals: no section names");
  std::vector<char> Names(Sections[Header.e_shstrndx].sh_size + 1, 0);
  Read(Sections[Header.e_shstrndx].sh_offset, Names.data(), Names.size() - 1);
  const uintptr_t Bias = LoadBias();
  std::vector<Region> Found;
  for (const Elf64_Shdr &S : Sections) {
    if (S.sh_name >= Names.size()) continue;
    const std::string Name(Names.data() + S.sh_name);
    if (Name != ".driver_globals.bss" && Name != ".driver_globals.data") continue;
    Region R;
    R.Start = reinterpret_cast<uint8_t *>(Bias + S.sh_addr);
    R.Size = S.sh_size;
    Found.push_back(std::move(R));
  }
  return Found;
}

std::vector<Region> &Regions() {
  static std::vector<Region> R = FindRegions();
  return R;
}

// Copies the address sanitizer does not check: the sections hold the red zones it keeps around
// each global, which no instrumented access may touch (volatile, so that the loop does not
// become a call of the intercepted memcpy). The sections are 32-byte aligned.
__attribute__((no_sanitize("address", "coverage"))) void Copy(const uint8_t *From, uint8_t *To, size_t Size) {
  const auto *Source = reinterpret_cast<const volatile uint64_t *>(From);
  auto *Target = reinterpret_cast<volatile uint64_t *>(To);
  for (size_t I = 0; I < Size / 8; ++I) Target[I] = Source[I];
  for (size_t I = Size / 8 * 8; I < Size; ++I) static_cast<volatile uint8_t *>(To)[I] = From[I];
}

}  // namespace

void SnapshotDriverGlobals() {
  for (Region &R : Regions()) {
    if (!R.Pristine.empty() || R.Size == 0) continue;
    R.Pristine.resize(R.Size);
    Copy(R.Start, R.Pristine.data(), R.Size);
  }
}

void ResetDriverGlobals() {
  SnapshotDriverGlobals();
  for (Region &R : Regions()) Copy(R.Pristine.data(), R.Start, R.Size);
}

size_t DriverGlobalsSize() {
  size_t Size = 0;
  for (const Region &R : Regions()) Size += R.Size;
  return Size;
}

}  // namespace sim
