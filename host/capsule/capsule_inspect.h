// Reads a capsule the way the driver's capsule location reads it (docs/capsule-trust.md), as a
// PI firmware-file-system reader walks a volume, and tells each step: the capsule header and
// the length that bounds every read, the firmware volume (its file system and erase polarity),
// its extended header and signed-content entry, each file with its state and what a reader does
// with it (takes it, steps over it, or stops), the flash package candidates and entries, which
// file and entry the driver takes and why, the image information record, what makes the
// capsule ambiguous and what of it no signature covers. For people looking at a capsule that a
// platform refused; written from the documented layout, independently of the driver's code, so
// that the two can be compared (the capsule fuzz target does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mkcapsule {

struct Inspection {
  std::vector<std::string> Lines;  // one step each
  bool ImageFound = false;         // a BIOS image was located
  bool RecordFound = false;        // and its image information record lies inside it
  bool SignatureFound = false;     // a signature block the driver hands to the signature service (with an image)
  // The image the driver takes, from the capsule's start.
  std::optional<uint64_t> ImageOffset;
  uint64_t ImageSize = 0;
  // Why the capsule can be read more than one way (the driver refuses it), or "".
  std::string Ambiguity;
  // What the capsule carries beside the image that no signature covers, each item once.
  std::vector<std::string> Unsigned;
};

// The capsule as one capsule HOB's memory.
Inspection InspectCapsule(const std::vector<uint8_t> &Bytes);

}  // namespace mkcapsule
