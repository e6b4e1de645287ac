// mkffs inspect --json: the image tree as JSON for scripts. Every volume, file and section is an
// object with its offset (from the start of its buffer, as in the text) and its fields; what an
// encapsulation holds is nested under it; the findings come last, each with its buffer.
//
//   {"kind": "image", "size": N, "volumes": [VOLUME...], "regions": [{"offset", "size", "erased"}...],
//    "decompressed": N, "findings": [{"where", "offset", "text"}...]}
//   VOLUME: {"offset", "length", "file_system", "ffs", "name", "attributes", "erase_polarity",
//            "alignment", "header_length", "revision", "header_checksum": {"value", "correct"},
//            "block_map": [{"blocks", "length"}...], "free_space": {"offset", "size"}, "files": [FILE...]}
//   FILE:    {"offset", "name", "type", "type_name", "attributes", "size", "data_alignment",
//            "header_checksum": {"value", "correct"}, "data_checksum": {"value", "correct", "checksummed"},
//            "state": {"stored", "bits", "complete"}, "sections": [SECTION...]}
//   SECTION: {"offset", "type", "type_name", "size", and as they apply "user_interface", "version",
//            "build_number", "depex": {"instructions", "expression", "problems"},
//            "guid_defined": {"guid", "lzma", "processing_required", "auth_status_valid", "data_offset"},
//            "compression": {"type", "uncompressed_length"}, "lzma": {"lc", "lp", "pb", "dictionary",
//            "compressed_size", "uncompressed_size", "trailing_bytes"}, "decompressed_size",
//            "not_opened", "sections": [SECTION...], "volume": VOLUME}
#pragma once

#include <nlohmann/json.hpp>

#include "host/flash_image/image_tree.h"

namespace flash_image {

nlohmann::json ImageJson(const ImageTree &Tree);
// {"kind": "ffs", "erase_polarity", "size", "file": FILE or null, "decompressed", "findings"}
nlohmann::json LoneFileJson(const LoneFile &File, bool ErasePolarity);

}  // namespace flash_image
