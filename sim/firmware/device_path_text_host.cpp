#include "sim/firmware/device_path_text_host.h"

#include <cstdlib>
#include <cstring>
#include <span>

#include "lib/device_path_checks.h"
#include "lib/device_path_text.h"
#include "lib/firmware_helpers.h"
#include "sim/trace/device_path_printer.h"
#include "sim/trace/guid_names.h"
#include "sim/firmware/pool_ledger.h"

namespace sim {
namespace {

constexpr size_t kWalkLimit = 64 * 1024;

// A size of 0 still asks for one byte, so that a null result can only mean that memory ran out.
EFI_STATUS EFIAPI HostAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

// Points the driver's boot services at a private pool for as long as it lives.
class PrivatePool {
 public:
  // Only the two pool services are filled in, so code that runs during this object's life must
  // call no other boot service. The destructor puts the earlier table back, also when an exception
  // passes through.
  PrivatePool() : Saved_(gBS) {
    Services_.AllocatePool = HostAllocatePool;
    Services_.FreePool = HostFreePool;
    gBS = &Services_;
  }
  ~PrivatePool() { gBS = Saved_; }
  PrivatePool(const PrivatePool &) = delete;
  PrivatePool &operator=(const PrivatePool &) = delete;

 private:
  EFI_BOOT_SERVICES *Saved_;
  EFI_BOOT_SERVICES Services_{};
};

}  // namespace

std::optional<std::vector<uint8_t>> DevicePathFromText(const std::string &Text) {
  PrivatePool Pool;
  const std::u16string Wide = StringToUtf16(Text);
  EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(Wide.c_str());
  if (Path == nullptr) return std::nullopt;
  const UINTN Size = DevicePathTotalSize(Path);
  std::optional<std::vector<uint8_t>> Out;
  if (Size != 0) {
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
    Out.emplace(Bytes, Bytes + Size);
  }
  // The path has to be freed while Pool still lives, because its buffer came from the private
  // table. The bytes are copied by then, and a path of size 0 is freed too.
  FreePool(Path);
  return Out;
}

size_t DevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return 0;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  size_t At = 0;
  // The four header bytes of a node must lie inside the limit before they are read.
  while (At + 4 <= kWalkLimit) {
    if (Bytes[At] == END_DEVICE_PATH_TYPE && Bytes[At + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return At + 4;
    // The length is little-endian: bytes 0x0C, 0x00 give 12. A length below 4 does not even cover
    // the header, and 0 would keep the walk on the same node forever, so the path counts as
    // unreadable.
    const size_t Length = Bytes[At + 2] | (Bytes[At + 3] << 8);
    if (Length < 4) return 0;
    At += Length;
  }
  return 0;
}

std::string DriverDevicePathText(const PoolLedger &Pool, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return "NULL";
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  if (auto Size = Pool.BytesFrom(Path)) return DevicePathToText(std::span<const uint8_t>(Bytes, *Size));
  if (IsDevicePathEndEntire(Path)) return DevicePathToText(std::span<const uint8_t>(Bytes, END_DEVICE_PATH_LENGTH));
  const size_t Length = DevicePathNodeLength(Path);
  // A node shorter than its own header cannot be printed.
  if (Length < 4) return "<malformed at 0>";
  return DeviceNodeToText(std::span<const uint8_t>(Bytes, Length)) + "/...";
}

}  // namespace sim
