// Conversion of device path text (node names with parameters in parentheses, nodes separated
// by '/', instances by ',') into device paths in pool memory. Every result is a pool buffer
// owned by the caller, who frees it with FreePool; inputs are never changed.
#pragma once

#include "uefi/base.h"
#include "uefi/device_path.h"

// The whole text as a device path ended by END_ENTIRE_DEVICE_PATH, with an end-of-instance
// node for every ',' between nodes. NULL for a NULL or empty text or when the result cannot
// be allocated. A node that cannot be built is left out; a '(' that is never closed ends the
// conversion with the nodes before it.
EFI_DEVICE_PATH_PROTOCOL *TextToDevicePath(const CHAR16 *Text);

// One node's text as one node. A text that begins with no name of mDevicePathNodeNames
// directly followed by '(' and a later ')' becomes a file path node holding the whole text.
// NULL for a NULL or empty text, when the node cannot be allocated, when it would exceed 65535
// bytes, or when it names a node this build does not build (BuildNamedDeviceNode).
EFI_DEVICE_PATH_PROTOCOL *TextToDeviceNode(const CHAR16 *NodeText);

// A zero-filled node of Length bytes with its header set; NULL when Length is below 4 or the
// allocation fails.
EFI_DEVICE_PATH_PROTOCOL *NewDeviceNode(UINT8 Type, UINT8 SubType, UINT16 Length);

// Path followed by Node, as a new path. A NULL Node gives a copy of Path (or of a lone end
// node when Path is NULL too). NULL when Path is malformed, Node's Length is below 4, or the
// allocation fails.
EFI_DEVICE_PATH_PROTOCOL *AppendNodeToPath(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                           const EFI_DEVICE_PATH_PROTOCOL *Node);

// First without its end node, followed by Second, as a new path. A NULL First gives a copy of
// Second (or of a lone end node); a NULL Second gives a copy of First. NULL when either path
// is not well formed or the allocation fails.
EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *First,
                                          const EFI_DEVICE_PATH_PROTOCOL *Second);

// The names of the nodes a text may name, in the order a node's text is matched against them:
// ASCII, each ended by NUL, an empty name after the last. A node text that begins with one of
// them directly followed by '(' and a later ')' is that node and never a file path node.
constexpr UINTN kDevicePathNodeTextCount = 86;
extern const char mDevicePathNodeNames[];

// Builds node Index of mDevicePathNodeNames from its parameter list (the text between the
// parentheses, NUL-terminated, in a buffer the builder may change). Returns a pool node or
// NULL. Which nodes are built is chosen when the driver is built (DEVICE_PATH_TEXT_NODES):
// "full" builds every node, "names" none (the image, whose only text names no node, carries the
// names without the builders), so that a text that names a node converts to nothing there.
EFI_DEVICE_PATH_PROTOCOL *BuildNamedDeviceNode(UINTN Index, CHAR16 *Params);
