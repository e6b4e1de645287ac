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

#include "host/capsule/capsule_builder.h"

namespace mkcapsule {

struct Inspection {
  std::vector<std::string> Lines;  // one step each
  bool ImageFound = false;         // a BIOS image was located
  bool RecordFound = false;        // and its image information record lies inside it
  bool SignatureFound = false;     // a signature block the driver hands to the signature service (with an image)
  // The image the driver takes, from the capsule's start, and its SHA-256 digest.
  std::optional<uint64_t> ImageOffset;
  uint64_t ImageSize = 0;
  std::optional<Digest> ImageDigest;
  // The image information record, when it lies inside the image.
  std::optional<ImageInfo> Record;
  // Where the signed-content entry's 256-byte signature and the certificate's 256-byte public
  // key lie, from the capsule's start, when a signature block was found.
  std::optional<uint64_t> SignatureOffset;
  std::optional<uint64_t> PublicKeyOffset;
  // Why the capsule can be read more than one way (the driver refuses it), or "".
  std::string Ambiguity;
  // What the capsule carries beside the image that no signature covers, each item once.
  std::vector<std::string> Unsigned;
};

// The capsule as one capsule HOB's memory.
Inspection InspectCapsule(const std::vector<uint8_t> &Bytes);

// The capsule's signature checked with a key of the signer's, as the signature service would
// (the driver itself only hands the signature over): whether it is an RSA-2048 PKCS#1 v1.5
// signature by that key of a SHA-256 digest, and whether that digest is the located image's,
// that is over which bytes it was made.
struct SignatureCheck {
  bool Checked = false;       // a signature and an image were there to check
  bool Verifies = false;      // the signature decodes under the key to a SHA-256 digest
  bool CoversImage = false;   // ... and that digest is the image's
  bool KeyInCertificate = false;  // the certificate's public key is the key's
  std::optional<Digest> SignedDigest;
  std::vector<std::string> Lines;  // what was found, for a person
};
SignatureCheck CheckSignature(const Inspection &I, const std::vector<uint8_t> &Bytes, const RsaKey &Key, const std::string &KeyName);

}  // namespace mkcapsule
