// The media file path node (Type 4 MEDIA_DEVICE_PATH, SubType 4): a 4-byte node header
// followed by a NUL-terminated UCS-2 path name, so its Length is 4 + 2 x (characters + 1).
// The name has no fixed length, so the node is described by offsets rather than a struct;
// read it with ReadUnaligned16 within the node's Length.
#pragma once

#include "uefi/base.h"
#include "uefi/device_path.h"

constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINTN FILEPATH_NODE_PATH_NAME_OFFSET = sizeof(EFI_DEVICE_PATH_PROTOCOL);
static_assert(FILEPATH_NODE_PATH_NAME_OFFSET == 4);

// Length of a file path node holding a name of Characters UCS-2 characters (no NUL counted).
constexpr UINTN FilePathNodeLength(UINTN Characters) {
  return FILEPATH_NODE_PATH_NAME_OFFSET + (Characters + 1) * sizeof(CHAR16);
}
static_assert(FilePathNodeLength(0) == 6);
