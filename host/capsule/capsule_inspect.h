// Reads a capsule the way the driver's capsule location reads it (docs/capsule-trust.md) and
// tells each step: the capsule header and the length that bounds every read, the firmware
// volume, its extended header and signed-content entry, each file, the flash package
// candidates, the "Bios" entry, the image information record, and where the walk stops and why.
// For people looking at a capsule that a platform refused; written from the documented layout,
// independently of the driver's code, so that the two can be compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mkcapsule {

struct Inspection {
  std::vector<std::string> Lines;  // one step each
  bool ImageFound = false;         // a BIOS image was located
  bool RecordFound = false;        // and its image information record lies inside it
  bool SignatureFound = false;     // a signature block the driver would hand to the signature service
};

Inspection InspectCapsule(const std::vector<uint8_t> &Bytes);

}  // namespace mkcapsule
