// The PE32+ loader and the link map reader over arbitrary bytes: whatever the file says, no
// read outside it and no write outside the image's memory, only ImageError or a placed image.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/pe/link_map.h"
#include "host/pe/pe_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  try {
    const pe::Image I = pe::ParseImage({Data, Size});
    std::vector<uint8_t> Memory(I.SizeOfImage);
    pe::PlaceImage(I, 0x200000000000, Memory);
    pe::PlaceImage(I, I.PreferredBase, Memory);
  } catch (const pe::ImageError &) {
  }
  try {
    const pe::LinkMap M = pe::LinkMap::Parse(std::string(reinterpret_cast<const char *>(Data), Size));
    for (const pe::MapSymbol &S : M.Symbols()) (void)M.At(S.Rva);
  } catch (const std::runtime_error &) {
  }
  return 0;
}
