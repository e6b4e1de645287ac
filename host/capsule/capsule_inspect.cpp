/*
 * Walks a capsule held in memory from its outer header inward and adds lines of text about what it
 * meets. Control passes from Run to Volume, which looks at the signed-content entry and then at
 * the files; Files picks the BIOS image file or falls back to the flash package, and an image
 * found either way goes to Record. The inner steps receive a Bytes span cut to the region they may
 * read, so their offsets count from that region and a length field inside it cannot widen the
 * bounds. The steps share Result_, which collects the lines and the Found flags.
 */
#include "host/capsule/capsule_inspect.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "host/capsule/capsule_builder.h"
#include "host/json/hex_text.h"

namespace mkcapsule {
namespace {

// kSignedBlock counts from the start of the extended header, not of its entry: the signature
// begins at 336 and takes 256 bytes, which ends at 592. kRecordSize ends with the 4-byte flags at
// offset 22.
constexpr size_t kSignedBlock = 592, kRecordSize = 26;

// Bounds-checked little-endian reads from a span of the capsule.
struct Bytes {
  const uint8_t *Data;
  size_t Size;
  // Compares N with what is left instead of computing At + N, which could wrap for a 64-bit size
  // read from the capsule. With Size 100 and At 90, N = 10 fits and N = 11 does not.
  bool Has(uint64_t At, uint64_t N) const { return At <= Size && N <= Size - At; }
  // Does no bounds check, so the caller must have passed Has for the same range. N may be at most
  // 8. The bytes 34 12 read with N = 2 give 0x1234.
  uint64_t Get(uint64_t At, unsigned N) const {
    uint64_t V = 0;
    for (unsigned I = 0; I < N; ++I) V |= static_cast<uint64_t>(Data[At + I]) << (8 * I);
    return V;
  }
  bool Guid(uint64_t At, const EFI_GUID &G) const { return Has(At, 16) && std::memcmp(Data + At, &G, 16) == 0; }
  // Needs 16 readable bytes at At. The first three GUID fields are little-endian numbers and the
  // last eight bytes are printed in stored order; the 36 characters and the terminator fit Buf.
  std::string GuidText(uint64_t At) const {
    char Buf[48];
    std::snprintf(Buf, sizeof(Buf), "%08llX-%04llX-%04llX-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned long long>(Get(At, 4)),
                  static_cast<unsigned long long>(Get(At + 4, 2)), static_cast<unsigned long long>(Get(At + 6, 2)), Data[At + 8],
                  Data[At + 9], Data[At + 10], Data[At + 11], Data[At + 12], Data[At + 13], Data[At + 14], Data[At + 15]);
    return Buf;
  }
};

using jsonvalues::HexText;

std::string Char(uint8_t C) {
  if (C >= 0x20 && C < 0x7F) return std::string("'") + static_cast<char>(C) + "'";
  return HexText(C);
}

// Keeps a pointer into the caller's vector, which must outlive the Inspector. Run moves Result_
// out, so an instance serves for one run.
class Inspector {
 public:
  explicit Inspector(const std::vector<uint8_t> &B) : All_{B.data(), B.size()} {}

  Inspection Run() {
    Say("capsule: " + std::to_string(All_.Size) + " bytes; the capsule HOB's length bounds every read to them");
    // 28 bytes are the 16-byte GUID and three 4-byte fields. CapsuleImageSize is reported but
    // bounds nothing; the vector's own size does.
    if (!All_.Has(0, 28)) return Stop("the capsule header (28 bytes) does not fit: nothing located");
    const uint64_t HeaderSize = All_.Get(16, 4);
    Say("capsule header: GUID " + All_.GuidText(0) + ", HeaderSize " + HexText(HeaderSize) + ", Flags " + HexText(All_.Get(20, 4)) +
        ", CapsuleImageSize " + HexText(All_.Get(24, 4)));
    if (HeaderSize >= All_.Size) return Stop("the volume would start at HeaderSize, at or past the capsule's end: nothing located");
    Volume(HeaderSize);
    return std::move(Result_);
  }

 private:
  void Say(const std::string &Line) { Result_.Lines.push_back(Line); }
  Inspection Stop(const std::string &Why) {
    Say("stops: " + Why);
    return std::move(Result_);
  }

  void Volume(uint64_t At) {
    // From here on offsets count from the volume's start, including the 8-byte alignment of the
    // files.
    const Bytes Rest{All_.Data + At, All_.Size - At};
    if (!Rest.Has(0, 0x38)) {
      Stop("the volume header (0x38 bytes) does not fit");
      return;
    }
    const uint64_t FvLength = Rest.Get(0x20, 8), HeaderLength = Rest.Get(0x30, 2), ExtOffset = Rest.Get(0x34, 2);
    // FvLength comes from the capsule, so it may shrink the readable span but not extend it:
    // 0x20000 with 0x18000 bytes left gives 0x18000.
    const uint64_t Readable = std::min<uint64_t>(FvLength, Rest.Size);
    Say("volume at capsule offset " + HexText(At) + ": signature " + (std::memcmp(Rest.Data + 0x28, "_FVH", 4) == 0 ? "_FVH" : "not _FVH") +
        ", FvLength " + HexText(FvLength) + ", HeaderLength " + HexText(HeaderLength) + ", ExtHeaderOffset " + HexText(ExtOffset) +
        "; readable " + HexText(Readable) + " bytes (" + (FvLength <= Rest.Size ? "FvLength" : "the capsule's end, before FvLength") + ")");
    const Bytes Fv{Rest.Data, static_cast<size_t>(Readable)};
    // Stays in force when there is no extended header or when that header does not fit; otherwise
    // the end of the extended header replaces it.
    uint64_t FirstFile = HeaderLength;
    if (ExtOffset != 0) {
      if (!Fv.Has(ExtOffset, 20)) {
        Say("extended header at " + HexText(ExtOffset) + " does not fit the readable volume");
      } else {
        // ExtSize is not checked here. The sum of a 16-bit offset and a 32-bit size cannot wrap in
        // 64 bits, and Files tests the resulting position before reading there.
        const uint64_t ExtSize = Fv.Get(ExtOffset + 16, 4);
        FirstFile = ExtOffset + ExtSize;
        Say("extended header at volume offset " + HexText(ExtOffset) + ", ExtHeaderSize " + HexText(ExtSize) + "; files start after it");
        Signature(Fv, ExtOffset);
      }
    } else {
      Say("no extended header: no signature block; files start after the volume header");
    }
    // Rounds up to the next multiple of 8: an extended header at 0x48 with size 0x254 ends at
    // 0x29C, so the first file is looked for at 0x2A0.
    Files(Fv, (FirstFile + 7) & ~uint64_t{7});
  }

  // Examines the first entry alone, and its outcome does not affect the file walk, which Volume
  // starts afterwards in either case.
  void Signature(const Bytes &Fv, uint64_t Ext) {
    const uint64_t E = Ext + 20;
    if (!Fv.Has(E, 4)) {
      Say("signature: no entry after the extended header");
      return;
    }
    const uint64_t Type = Fv.Get(E + 2, 2);
    if (Type != 0x0002 || !Fv.Guid(E + 4, kContentsSignedGuid)) {
      Say("signature: the first entry is type " + HexText(Type) + (Fv.Has(E + 4, 16) ? " format " + Fv.GuidText(E + 4) : "") +
          ", not EFI_FV_EXT_TYPE_GUID_TYPE with EFI_FIRMWARE_CONTENTS_SIGNED_GUID: nothing handed to the signature service");
      return;
    }
    // Covers the fixed offsets read below, the certificate type at E + 26 and its GUID at E + 28,
    // so they need no checks of their own.
    if (!Fv.Has(Ext, kSignedBlock)) {
      Say("signature: the signed-content entry's 592 bytes do not fit the readable volume: nothing handed over");
      return;
    }
    const uint64_t CertType = Fv.Get(E + 26, 2);
    if (CertType != 0x0EF1 || !Fv.Guid(E + 28, kRsa2048Sha256CertGuid)) {
      Say("signature: certificate type " + HexText(CertType) + " " + Fv.GuidText(E + 28) +
          ", not WIN_CERT_TYPE_EFI_GUID with EFI_CERT_TYPE_RSA2048_SHA256_GUID: nothing handed over");
      return;
    }
    // Set on the format alone; no cryptographic check takes place here.
    Result_.SignatureFound = true;
    Say("signature: RSA-2048/SHA-256 certificate; its 256-byte signature at volume offset " + HexText(Ext + 336) +
        " goes to the signature service, which yields the digest");
  }

  // Remembers the first file of each kind and walks on to the end, because a BIOS image file is
  // preferred even when a flash package comes before it.
  void Files(const Bytes &Fv, uint64_t At) {
    std::optional<std::pair<uint64_t, uint64_t>> BiosFile, Package;  // data offset and size
    for (int N = 1;; ++N) {
      At = (At + 7) & ~uint64_t{7};
      if (!Fv.Has(At, 24)) {
        Say("file walk ends at volume offset " + HexText(At) + ": no room for another file header");
        break;
      }
      // Bit 0 of the attributes at offset 19 marks a large file, whose size is the 8-byte field at
      // 24 instead of the 3-byte field at 20. Erased space of 0xFF bytes also reads as large, with
      // a size of 2^64 - 1 that the Has test below turns down.
      const bool Large = (Fv.Data[At + 19] & 0x01) != 0;
      const uint64_t Header = Large ? 32 : 24;
      if (!Fv.Has(At, Header)) {
        Say("file walk ends at " + HexText(At) + ": the large file header does not fit");
        break;
      }
      const uint64_t Size = Large ? Fv.Get(At + 24, 8) : Fv.Get(At + 20, 3);
      const bool Bios = Fv.Guid(At, kBiosImageFileGuid), Pkg = Fv.Guid(At, kFlashPackageFileGuid);
      const std::string Name = Bios ? "the BIOS image file" : Pkg ? "the flash package file" : Fv.GuidText(At);
      // Guarantees progress, since a size of 0 would keep the loop at the same file, and keeps
      // Size - Header below from wrapping.
      if (Size < Header) {
        Say("file " + std::to_string(N) + " at " + HexText(At) + " (" + Name + "): size " + HexText(Size) +
            " is smaller than its own header: the walk ends here");
        break;
      }
      if (!Fv.Has(At, Size)) {
        Say("file " + std::to_string(N) + " at " + HexText(At) + " (" + Name + "): size " + HexText(Size) +
            " runs past the readable volume: the walk ends here");
        break;
      }
      Say("file " + std::to_string(N) + " at volume offset " + HexText(At) + ": " + Name + ", " + (Large ? "large, " : "") + "size " + HexText(Size));
      if (Bios && !BiosFile) BiosFile = {{At + Header, Size - Header}};
      if (Pkg && !Package) Package = {{At + Header, Size - Header}};
      At += Size;
    }
    if (BiosFile) {
      Say("BIOS image: the data of the BIOS image file, " + HexText(BiosFile->second) + " bytes");
      Record(Bytes{Fv.Data + BiosFile->first, static_cast<size_t>(BiosFile->second)});
      return;
    }
    if (!Package) {
      Say("stops: neither the BIOS image file nor a flash package file: no image, no record");
      return;
    }
    FlashPackage(Bytes{Fv.Data + Package->first, static_cast<size_t>(Package->second)});
  }

  // The first candidate that qualifies decides the result: if it has no usable "Bios" entry, later
  // steps are not tried.
  void FlashPackage(const Bytes &D) {
    Say("no BIOS image file: searching the flash package's " + HexText(D.Size) + " data bytes for \"$PFH\" at each 4096-byte step");
    for (uint64_t At = 0; D.Has(At, 28); At += 0x1000) {
      if (std::memcmp(D.Data + At, "$PFH", 4) != 0) continue;
      // The table position, and the region and name offsets in its entries, count from the start
      // of the data, not from the header at At.
      const uint64_t HeaderSize = D.Get(At + 8, 4), Total = D.Get(At + 14, 4), Count = D.Get(At + 20, 4), Table = D.Get(At + 24, 4);
      std::string Why;
      if (HeaderSize < 240 || HeaderSize > 4096) Why = "HeaderSize " + HexText(HeaderSize) + " outside 240..4096";
      else if (Total <= HeaderSize) Why = "TotalSize " + HexText(Total) + " not above HeaderSize";
      else if (Count > 254) Why = "EntryCount " + std::to_string(Count) + " above 254";
      else if (!D.Has(Table, Count * 20)) Why = "the entry table runs past the data";
      // The Why.empty() test in the loop keeps an unchecked table from being read. At most 254
      // sizes of 32 bits are added, so the 64-bit sum cannot wrap.
      uint64_t Sum = 0;
      for (uint64_t E = 0; Why.empty() && E < Count; ++E) Sum += D.Get(Table + E * 20 + 4, 4);
      if (Why.empty() && Sum > D.Size) Why = "the entries' sizes add up to " + HexText(Sum) + ", more than the data";
      Say("candidate at step " + std::to_string(At / 0x1000) + ": HeaderSize " + HexText(HeaderSize) + ", TotalSize " + HexText(Total) +
          ", EntryCount " + std::to_string(Count) + (Why.empty() ? ": qualifies" : ": passed over (" + Why + ")"));
      if (!Why.empty()) continue;
      for (uint64_t E = 0; E < Count; ++E) {
        const uint64_t Entry = Table + E * 20, Offset = D.Get(Entry, 4), Size = D.Get(Entry + 4, 4), NameAt = D.Get(Entry + 16, 4);
        std::string Name;
        for (uint64_t C = NameAt; D.Has(C, 1) && D.Data[C] != 0 && Name.size() < 32; ++C) {
          Name += D.Data[C] >= 0x20 && D.Data[C] < 0x7F ? static_cast<char>(D.Data[C]) : '?';
        }
        // The name needs 5 bytes, "Bios" and its terminator. An entry outside the data is listed
        // and skipped, so a later "Bios" entry can still match.
        const bool Inside = D.Has(Offset, Size) && D.Has(NameAt, 5);
        Say("  entry " + std::to_string(E) + ": \"" + Name + "\", region " + HexText(Offset) + "+" + HexText(Size) + (Inside ? "" : " (outside the data)"));
        if (Name == "Bios" && Inside) {
          Say("BIOS image: the \"Bios\" entry's region, " + HexText(Size) + " bytes");
          Record(Bytes{D.Data + Offset, static_cast<size_t>(Size)});
          return;
        }
      }
      Say("stops: the qualifying package has no \"Bios\" entry inside its data");
      return;
    }
    Say("stops: no qualifying \"$PFH\" header: no image, no record");
  }

  // ImageFound is set before the record is tested, so an image too short for the record leaves
  // ImageFound true and RecordFound false.
  void Record(const Bytes &Image) {
    Result_.ImageFound = true;
    if (!Image.Has(kImageInfoOffset, kRecordSize)) {
      Say("image information record: its 26 bytes at " + HexText(kImageInfoOffset) + " lie beyond the image's " + HexText(Image.Size) +
          " bytes: no record (the roll-back rule and the flags test then refuse when they apply)");
      return;
    }
    const uint8_t *R = Image.Data + kImageInfoOffset;
    Result_.RecordFound = true;
    Say("image information record at image offset " + HexText(kImageInfoOffset) + ": version " + Char(R[18]) + " " + Char(R[19]) +
        ", release letter " + Char(R[20]) + ", image flags " + HexText(Image.Get(kImageInfoOffset + 22, 4)));
    // The hash covers the whole image, the record included, and is reported only when the record
    // fits.
    Say("SHA-256 of the image: " + ToHex(Sha256(Image.Data, Image.Size)) + " (what the policy's ExpectedDigest must hold)");
  }

  Bytes All_;
  Inspection Result_;
};

}  // namespace

Inspection InspectCapsule(const std::vector<uint8_t> &Bytes) { return Inspector(Bytes).Run(); }

}  // namespace mkcapsule
