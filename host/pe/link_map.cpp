#include "host/pe/link_map.h"

#include <sstream>
#include <stdexcept>

#include "host/files/bounded_file.h"

namespace pe {
namespace {

bool ParseHex(const std::string &S, uint64_t &Out) {
  // Sixteen digits fill 64 bits, so the sum below cannot overflow. Out is left alone on failure.
  if (S.empty() || S.size() > 16) return false;
  uint64_t V = 0;
  for (char C : S) {
    int D;
    if (C >= '0' && C <= '9')
      D = C - '0';
    else if (C >= 'a' && C <= 'f')
      D = C - 'a' + 10;
    else if (C >= 'A' && C <= 'F')
      D = C - 'A' + 10;
    else
      return false;
    V = V * 16 + static_cast<uint64_t>(D);
  }
  Out = V;
  return true;
}

}  // namespace

std::string PlainName(const std::string &Mangled) {
  if (Mangled.size() < 2 || Mangled[0] != '?' || Mangled[1] == '?') return Mangled;
  const size_t End = Mangled.find('@', 1);
  return Mangled.substr(1, End == std::string::npos ? std::string::npos : End - 1);
}

LinkMap LinkMap::Parse(const std::string &Text) {
  LinkMap M;
  bool HaveBase = false;
  std::istringstream In(Text);
  std::string Line;
  while (std::getline(In, Line)) {
    static const std::string kBase = "Preferred load address is ";
    if (const size_t At = Line.find(kBase); At != std::string::npos) {
      HaveBase = ParseHex(Line.substr(At + kBase.size()), M.PreferredBase_);
      continue;
    }
    static const std::string kStamp = "Timestamp is ";
    if (const size_t At = Line.find(kStamp); At != std::string::npos) {
      std::istringstream Stamp(Line.substr(At + kStamp.size()));
      std::string Word;
      uint64_t V = 0;
      // Only the first word is the stamp; what follows it on the line is ignored. A word that is
      // not 32-bit hex leaves the stamp unset.
      if (Stamp >> Word && ParseHex(Word, V) && V <= 0xFFFFFFFF) M.TimeDateStamp_ = static_cast<uint32_t>(V);
      continue;
    }
    // " 0001:000001b1       ?RegistryRetryNotify@?A0x6EFB6C0@@YAXPEAX0@Z 00000001800011b1     driver_entry.cpp.obj"
    std::istringstream Fields(Line);
    std::string Where, Name, Address;
    if (!(Fields >> Where >> Name >> Address)) continue;
    // Four section digits, the colon and eight offset digits make 13.
    if (Where.size() != 13 || Where[4] != ':') continue;
    uint64_t Section = 0, Offset = 0, Absolute = 0;
    if (!ParseHex(Where.substr(0, 4), Section) || !ParseHex(Where.substr(5), Offset) || !ParseHex(Address, Absolute)) continue;
    // With a base of 0x180000000, the address 0x1800011B1 becomes RVA 0x11B1. An address below the
    // base would wrap, and one 4 GiB or more above it does not fit an RVA.
    if (!HaveBase || Section == 0 || Absolute < M.PreferredBase_ || Absolute - M.PreferredBase_ > 0xFFFFFFFF) continue;
    const size_t Index = M.Symbols_.size();
    M.Symbols_.push_back({PlainName(Name), Name, static_cast<uint32_t>(Absolute - M.PreferredBase_)});
    M.ByRva_.emplace(M.Symbols_.back().Rva, Index);  // the first name at an address stays
    M.ByName_.emplace(M.Symbols_.back().Name, Index);
    // A C name equals its plain name; entering it twice would make Find take it for ambiguous.
    if (M.Symbols_.back().Name != Name) M.ByName_.emplace(Name, Index);
  }
  if (!HaveBase) throw std::runtime_error("not an lld-link map: it names no preferred load address");
  if (M.Symbols_.empty()) throw std::runtime_error("the map names no symbols");
  return M;
}

LinkMap LinkMap::Load(const std::string &Path) {
  std::string Text;
  try {
    Text = files::ReadBoundedFile(Path, files::kMaxLinkMapBytes, "an image's link map");
  } catch (const files::FileError &E) {
    throw std::runtime_error(E.what());
  }
  try {
    return Parse(Text);
  } catch (const std::runtime_error &E) {
    throw std::runtime_error(Path + ": " + E.what());
  }
}

const MapSymbol *LinkMap::At(uint32_t Rva) const {
  // upper_bound gives the first symbol above Rva, so the one before it is the answer: with symbols
  // at 0x1000 and 0x1040, 0x1030 finds 0x1000. An address past the last symbol finds the last one.
  auto It = ByRva_.upper_bound(Rva);
  if (It == ByRva_.begin()) return nullptr;
  return &Symbols_[std::prev(It)->second];
}

std::optional<uint32_t> LinkMap::Find(const std::string &Name) const {
  auto [First, Last] = ByName_.equal_range(Name);
  // Exactly one entry may match. Where functions share a plain name, a mangled name can still tell
  // them apart.
  if (First == Last || std::next(First) != Last) return std::nullopt;
  return Symbols_[First->second].Rva;
}

}  // namespace pe
