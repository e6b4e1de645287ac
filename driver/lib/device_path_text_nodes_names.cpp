// The converter without node builders (DEVICE_PATH_TEXT_NODES=names), as the image has it: its
// one text names no node and becomes a file path node, so the builders would be dead weight.
// The names stay, so that a text that names a node still never becomes a file path node: it
// converts to nothing.
#include "lib/device_path_text.h"

EFI_DEVICE_PATH_PROTOCOL *BuildNamedDeviceNode(UINTN, CHAR16 *) { return nullptr; }
