// libFuzzer target: any bytes as a package file's data, searched for its "$PFH" header and
// "Bios" entry. The data is an exactly sized heap block behind a 24-byte file header; the
// region handed out must lie inside the data, and only a package with one qualifying header and
// one "Bios" entry hands one out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "secure_flash/capsule_location.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::unique_ptr<uint8_t[]> File(new uint8_t[24 + Size]);
  std::memset(File.get(), 0, 24);  // attributes 0: the 24-byte header
  if (Size != 0) std::memcpy(File.get() + 24, Data, Size);
  const VOID *Region = nullptr;
  UINT32 RegionSize = 0;
  FLASH_PACKAGE_SEARCH Search;
  const EFI_STATUS Status = FindPackageBiosRegion(File.get(), Size, &Region, &RegionSize, &Search);
  if (Search.Headers > 2 || (Search.Headers != 1 && Search.BiosEntries + Search.OtherEntries != 0)) std::abort();
  if (Status == EFI_SUCCESS) {
    if (Search.Headers != 1 || Search.BiosEntries != 1) std::abort();
    const uint8_t *Start = File.get() + 24;
    const auto *R = static_cast<const uint8_t *>(Region);
    if (R < Start || R > Start + Size || RegionSize > static_cast<size_t>(Start + Size - R)) std::abort();
  } else if (Region != nullptr || RegionSize != 0) {
    std::abort();
  }
  return 0;
}
