// libFuzzer target for LWO contents: arbitrary bytes, in a heap block of exactly their size,
// through the record check. A record it accepts must lie wholly inside the block, with a
// device path that the device path checks find well formed and measure as at most
// DevicePathSize bytes (another party may leave bytes after the end node).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/device_path_checks.h"
#include "wol/lwo_record.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::unique_ptr<uint8_t[]> Block(new uint8_t[Size == 0 ? 1 : Size]);
  if (Size != 0) std::memcpy(Block.get(), Data, Size);
  LWO_RECORD_VIEW View = {};
  if (EFI_ERROR(CheckLwoRecord(Block.get(), Size, &View))) return 0;

  const uint8_t *Begin = Block.get();
  const auto *Path = reinterpret_cast<const uint8_t *>(View.DevicePath);
  Check(Path == Begin + LWO_DEVICE_PATH_OFFSET);
  Check(View.DevicePathSize >= END_DEVICE_PATH_LENGTH && View.DevicePathSize <= Size - LWO_SIZE_FIELDS);
  Check(DevicePathIsWellFormed(View.DevicePath));
  const UINTN PathSize = DevicePathTotalSize(View.DevicePath);
  Check(PathSize >= END_DEVICE_PATH_LENGTH && PathSize <= View.DevicePathSize);
  Check(LWO_SIZE_FIELDS + View.DevicePathSize + View.OptionalDataSize <= Size);
  if (View.OptionalDataSize == 0) {
    Check(View.OptionalData == nullptr);
  } else {
    Check(View.OptionalData == Path + View.DevicePathSize + sizeof(uint64_t));
    volatile uint8_t Last = View.OptionalData[View.OptionalDataSize - 1];  // inside the block
    (void)Last;
  }
  return 0;
}
