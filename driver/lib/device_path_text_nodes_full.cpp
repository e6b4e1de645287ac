// The converter with every node builder (DEVICE_PATH_TEXT_NODES=full): the host build and
// hooksim, whose scenarios name devices by their text.
#include "lib/device_path_text.h"
#include "lib/device_path_text_nodes.h"
#include "lib/device_path_text_table.h"

namespace {

typedef EFI_DEVICE_PATH_PROTOCOL *(*DEVICE_PATH_NODE_BUILDER)(CHAR16 *Params);

#define DEVICE_PATH_NODE_BUILDER_OF(Name, Builder) Builder,
constexpr DEVICE_PATH_NODE_BUILDER kNodeBuilders[] = {DEVICE_PATH_NODE_TEXT_TABLE(DEVICE_PATH_NODE_BUILDER_OF)};
#undef DEVICE_PATH_NODE_BUILDER_OF
static_assert(sizeof(kNodeBuilders) / sizeof(kNodeBuilders[0]) == kDevicePathNodeTextCount);

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *BuildNamedDeviceNode(UINTN Index, CHAR16 *Params) {
  if (Index >= kDevicePathNodeTextCount) return nullptr;
  return kNodeBuilders[Index](Params);
}
