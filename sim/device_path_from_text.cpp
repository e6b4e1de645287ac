/*
 * Converts device path text by running the driver's TextToDevicePath on a temporary boot services
 * table backed by malloc and free. The result is then checked by counting: the nodes in the text
 * must equal the nodes in the bytes, which catches a node the converter left out. Why is written
 * on each failure, so it must not be null.
 */
#include "sim/device_path_from_text.h"

#include <cstdlib>
#include <cstring>

#include "lib/device_path_text.h"
#include "lib/firmware_helpers.h"
#include "sim/device_topology.h"
#include "sim/guid_names.h"

namespace sim {
namespace {

// A request for zero bytes still takes one, because malloc(0) may return null and would look like
// exhausted memory.
EFI_STATUS EFIAPI AllocateOnly(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}
EFI_STATUS EFIAPI FreeOnly(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

// Node texts at parenthesis depth 0, separated by '/' or ','.
size_t NodeTexts(const std::string &Text) {
  // Separators inside parentheses do not split: "PciRoot(0x0)/Pci(0x1,0x2)" counts 2. Repeated or
  // trailing separators add nothing.
  size_t Count = 0, Depth = 0;
  bool InNode = false;
  for (char C : Text) {
    if (C == '(') ++Depth;
    if (C == ')' && Depth > 0) --Depth;
    if (Depth == 0 && (C == '/' || C == ',')) {
      InNode = false;
      continue;
    }
    if (!InNode) ++Count;
    InNode = true;
  }
  return Count;
}

size_t BuiltNodes(const std::vector<uint8_t> &Path) {
  size_t Count = 0;
  for (size_t At = 0; At + 4 <= Path.size();) {
    const uint8_t Type = Path[At];
    const uint16_t Length = static_cast<uint16_t>(Path[At + 2] | (Path[At + 3] << 8));
    // End nodes have type 0x7F and no text of their own, so they are not counted.
    if (Type != 0x7F) ++Count;
    // A length below the 4-byte header could stop the walk from advancing.
    if (Length < 4) break;
    At += Length;
  }
  return Count;
}

}  // namespace

std::optional<std::vector<uint8_t>> DevicePathFromText(const std::string &Text, std::string *Why) {
  EFI_BOOT_SERVICES Services{};
  Services.AllocatePool = AllocateOnly;
  Services.FreePool = FreeOnly;
  EFI_BOOT_SERVICES *const Saved = gBS;
  gBS = &Services;
  const std::u16string Wide = StringToUtf16(Text);
  EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(Wide.c_str());
  // Restored before the first return, so neither outcome leaves gBS pointing at this stack frame.
  gBS = Saved;
  if (Path == nullptr) {
    *Why = "no device path could be built from \"" + Text + "\"";
    return std::nullopt;
  }
  const size_t Size = DevicePathBytes(Path);
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  std::vector<uint8_t> Out(Bytes, Bytes + Size);
  std::free(Path);
  if (Size == 0 || BuiltNodes(Out) != NodeTexts(Text)) {
    *Why = "a node of \"" + Text + "\" could not be built (" + std::to_string(BuiltNodes(Out)) + " of " +
           std::to_string(NodeTexts(Text)) + " nodes)";
    return std::nullopt;
  }
  return Out;
}

}  // namespace sim
