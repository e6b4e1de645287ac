#include "sim/trace/symbol_names.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>


namespace sim {
namespace {

struct Symbol {
  uint64_t Start;  // run-time address
  uint64_t Size;
  const char *Raw;  // mangled; demangled on lookup only, a table of all is slow
};

std::string Readable(const char *Raw) {
  int Status = 0;
  char *Demangled = abi::__cxa_demangle(Raw, nullptr, nullptr, &Status);
  std::string Name = Status == 0 && Demangled != nullptr ? Demangled : Raw;
  std::free(Demangled);
  // "(anonymous namespace)::RegistryRetryNotify(void*, void*)" -> "RegistryRetryNotify"
  static const std::string kAnonymous = "(anonymous namespace)::";
  for (size_t At; (At = Name.find(kAnonymous)) != std::string::npos;) Name.erase(At, kAnonymous.size());
  if (auto Paren = Name.find('('); Paren != std::string::npos && Paren != 0) Name.resize(Paren);
  if (auto Colon = Name.rfind("::"); Colon != std::string::npos) Name = Name.substr(Colon + 2);
  return Name;
}

// The function symbols of the main executable, sorted by start address. Built in every process
// that names a caller (each test is one), so one sorted array rather than a node per symbol.
const std::vector<Symbol> &Table() {
  static std::vector<Symbol> Symbols;
  static std::span<const char> Image;  // the executable, mapped for as long as the process lives
  static std::once_flag Once;
  std::call_once(Once, [] {
    const int Fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return;
    struct stat File;
    void *Mapped = fstat(Fd, &File) == 0 && File.st_size > 0
                       ? mmap(nullptr, static_cast<size_t>(File.st_size), PROT_READ, MAP_PRIVATE, Fd, 0)
                       : MAP_FAILED;
    close(Fd);
    if (Mapped == MAP_FAILED) return;
    Image = {static_cast<const char *>(Mapped), static_cast<size_t>(File.st_size)};
    if (Image.size() < sizeof(Elf64_Ehdr)) return;
    Elf64_Ehdr Header;
    std::memcpy(&Header, Image.data(), sizeof(Header));
    if (std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0 || Header.e_shoff == 0 ||
        Header.e_shoff + uint64_t{Header.e_shnum} * sizeof(Elf64_Shdr) > Image.size()) {
      return;
    }
    std::vector<Elf64_Shdr> Sections(Header.e_shnum);
    std::memcpy(Sections.data(), Image.data() + Header.e_shoff, Sections.size() * sizeof(Elf64_Shdr));
    // The load bias of a position-independent executable.
    const uint64_t Bias = reinterpret_cast<uint64_t>(_r_debug.r_map != nullptr ? _r_debug.r_map->l_addr : 0);
    for (const Elf64_Shdr &S : Sections) {
      if (S.sh_type != SHT_SYMTAB || S.sh_link >= Sections.size()) continue;
      const Elf64_Shdr &Strings = Sections[S.sh_link];
      if (S.sh_offset + S.sh_size > Image.size() || Strings.sh_offset + Strings.sh_size > Image.size()) continue;
      for (uint64_t Off = 0; Off + sizeof(Elf64_Sym) <= S.sh_size; Off += sizeof(Elf64_Sym)) {
        Elf64_Sym Sym;
        std::memcpy(&Sym, Image.data() + S.sh_offset + Off, sizeof(Sym));
        if (ELF64_ST_TYPE(Sym.st_info) != STT_FUNC || Sym.st_value == 0 || Sym.st_name >= Strings.sh_size) continue;
        Symbols.push_back(Symbol{Sym.st_value + Bias, Sym.st_size, Image.data() + Strings.sh_offset + Sym.st_name});
      }
    }
    // By address; of several symbols at one address (aliases) the last in the table is kept.
    std::stable_sort(Symbols.begin(), Symbols.end(), [](const Symbol &A, const Symbol &B) { return A.Start < B.Start; });
    size_t Kept = 0;
    for (size_t I = 0; I < Symbols.size(); ++I) {
      if (Kept > 0 && Symbols[Kept - 1].Start == Symbols[I].Start) --Kept;
      Symbols[Kept++] = Symbols[I];
    }
    Symbols.resize(Kept);
  });
  return Symbols;
}

// The last symbol starting at or before Address, or end().
std::vector<Symbol>::const_iterator SymbolFrom(uint64_t Address) {
  const auto &T = Table();
  auto It = std::upper_bound(T.begin(), T.end(), Address, [](uint64_t A, const Symbol &S) { return A < S.Start; });
  return It == T.begin() ? T.end() : It - 1;
}

}  // namespace

namespace {
const ForeignCode *gForeign;

// The mangled name of the function holding Address, or nullptr when unknown.
const char *RawSymbolAt(const void *Address) {
  const uint64_t A = reinterpret_cast<uint64_t>(Address);
  const auto It = SymbolFrom(A);
  if (It == Table().end() || A - It->Start >= (It->Size == 0 ? 1 : It->Size)) return nullptr;
  return It->Raw;
}
}  // namespace

void SetForeignCode(const ForeignCode *Code) { gForeign = Code; }

std::string SymbolNameAt(const void *Address) {
  if (gForeign != nullptr && gForeign->IsCode(reinterpret_cast<uint64_t>(Address))) {
    return gForeign->FunctionAt(reinterpret_cast<uint64_t>(Address));
  }
  const char *Raw = RawSymbolAt(Address);
  return Raw == nullptr ? "" : Readable(Raw);
}

bool IsFunctionEntry(const void *Address) {
  const auto It = SymbolFrom(reinterpret_cast<uint64_t>(Address));
  return It != Table().end() && It->Start == reinterpret_cast<uint64_t>(Address);
}

std::vector<std::string> DriverFunctionsOnStack(size_t Count) {
  std::vector<std::string> Out;
  // With a driver image the driver's frames are the emulated processor's: the function the
  // call out of the image came from is the one known.
  if (gForeign != nullptr && gForeign->CallOutReturnAddress() != 0) {
    const std::string Name = gForeign->FunctionAt(gForeign->CallOutReturnAddress() - 1);
    if (Count > 0) Out.push_back(Name.empty() ? "?" : Name);
    return Out;
  }
  void *Frames[32];
  const int Depth = backtrace(Frames, 32);
  for (int I = 1; I < Depth && Out.size() < Count; ++I) {
    // A return address points just past the call; step back into the calling function.
    const char *Raw = RawSymbolAt(static_cast<char *>(Frames[I]) - 1);
    if (Raw == nullptr) continue;
    const std::string_view Name(Raw);
    // The simulator's own frames and the standard library's (std::function and the like);
    // lambdas and other local entities of simulator functions are simulator frames too.
    if (Name.rfind("_ZN3sim", 0) == 0 || Name.rfind("_ZNK3sim", 0) == 0 || Name.rfind("_ZZN3sim", 0) == 0 ||
        Name.rfind("_ZZNK3sim", 0) == 0 || Name.rfind("_ZNSt", 0) == 0 || Name.rfind("_ZNKSt", 0) == 0 ||
        Name.rfind("_ZSt", 0) == 0 || Name == "main") {
      continue;
    }
    Out.push_back(Readable(Raw));
  }
  return Out;
}

std::string DriverFunctionOnStack() {
  const std::vector<std::string> Found = DriverFunctionsOnStack(1);
  return Found.empty() ? "?" : Found[0];
}

}  // namespace sim
