// The symbols of an image from the map file lld-link writes beside it (/map): the address of
// every public and static symbol and its name, so that the trace can name the image's
// functions and the simulator can find the functions and globals it reaches by name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pe {

struct MapSymbol {
  std::string Name;     // "RegistryRetryNotify"
  std::string Mangled;  // "?RegistryRetryNotify@?A0x6EFB6C0@@YAXPEAX0@Z"
  uint32_t Rva = 0;
};

class LinkMap {
 public:
  // Reads the text of a map file. Lines that are not symbol lines are passed over; a map that
  // names no preferred load address or no symbol at all is a std::runtime_error.
  static LinkMap Parse(const std::string &Text);
  static LinkMap Load(const std::string &Path);

  uint64_t PreferredBase() const { return PreferredBase_; }
  // The image's link time stamp, as its COFF header holds it; nullopt when the map has none.
  std::optional<uint32_t> TimeDateStamp() const { return TimeDateStamp_; }
  const std::vector<MapSymbol> &Symbols() const { return Symbols_; }
  // The symbol at or below Rva (the function holding an address in code), or nullptr.
  const MapSymbol *At(uint32_t Rva) const;
  // The RVA of the one symbol with this name (simple or mangled); nullopt when there is none
  // or when several symbols share the simple name.
  std::optional<uint32_t> Find(const std::string &Name) const;

 private:
  uint64_t PreferredBase_ = 0;
  std::optional<uint32_t> TimeDateStamp_;
  std::vector<MapSymbol> Symbols_;
  std::map<uint32_t, size_t> ByRva_;
  std::multimap<std::string, size_t> ByName_;
};

// The plain name of a symbol as the C++ compiler for the Microsoft ABI mangles it:
// "?Name@Scope@@..." -> "Name"; a C name is returned as it is.
std::string PlainName(const std::string &Mangled);

}  // namespace pe
