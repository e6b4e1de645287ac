// Putting FFS files into a flash image's volume and taking one out, as mkffs insert and remove
// do. Only the target volume's contents change, and with them what encloses it: a compressed
// section is compressed again with its own LZMA settings, and every enclosing section, file and
// volume gets its new size and its header and data checksums, up to the image's own volume. The
// image keeps its size, and nothing else moves: a file that grows takes the erased space or a
// pad file after it, never the place of another file. The result is read back and refused
// unless its volumes list exactly what was asked for and it has no finding the input did not
// have.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/flash_image/image_tree.h"
#include "uefi/base.h"

namespace flash_image {

// Why an edit was not made; nothing was written.
struct EditRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct EditResult {
  std::vector<uint8_t> Image;
  std::vector<std::string> Changes;  // what changed where, a line each, innermost first
};

// Appends Files (whole FFS files as mkffs package writes them) to the target volume in order,
// each at the first 8-byte boundary after the last file from which its data meets the
// alignment its attributes ask for, a pad file filling any gap before it. The target is the
// volume named Into, or without it the only volume holding DXE drivers. Refused when a file is
// damaged or too large for the volume's file system, a file of its name is in the image
// already, the volume has no room, an enclosing file would have to grow into another file, the
// volume lies inside a section mkffs cannot rewrite, or the result reads back otherwise.
EditResult InsertFiles(const ImageTree &Tree, const std::vector<std::vector<uint8_t>> &Files, std::optional<EFI_GUID> Into,
                       const Limits &Limits = {});

// Takes the file named Name out of its volume: the file and the pad files next to it become one
// pad file, or erased space when no file follows them. Refused when the image holds no such file
// or more than one.
EditResult RemoveFile(const ImageTree &Tree, const EFI_GUID &Name, const Limits &Limits = {});

}  // namespace flash_image
