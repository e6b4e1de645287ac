/*
 * Walks a firmware capsule from its header through one firmware volume and its files to the BIOS
 * image, and writes a line of text for each finding. Run leads to Volume, which looks for a
 * certificate in Signature and then lets Files choose the image, directly or through FlashPackage;
 * Record stores its place and digest. The steps share one Inspection, which gathers the text, the
 * offsets and the content no signature covers. Offsets passed between the steps count from the
 * volume, while those stored in the result count from the capsule. CheckSignature runs afterwards
 * on that result and the same bytes.
 */
#include "host/capsule/capsule_inspect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/capsule/capsule_builder.h"
#include "host/json/hex_text.h"

namespace mkcapsule {
namespace {

// The signed block is measured from the start of the extended header: the signature begins at 336
// and takes 256 bytes, so it ends at 592. The record's last field is four bytes at 22, which makes
// 26.
constexpr size_t kSignedBlock = 592, kRecordSize = 26;

// Bounds-checked little-endian reads from a span of the capsule.
struct Bytes {
  const uint8_t *Data;
  size_t Size;
  // Subtracting instead of adding At and N keeps a huge N from wrapping. With Size 100, At 90
  // accepts N 10 and rejects N 11; N 0 at the very end is accepted.
  bool Has(uint64_t At, uint64_t N) const { return At <= Size && N <= Size - At; }
  // Checks no bounds itself, so callers must have asked Has first. The lowest byte comes first:
  // bytes 00 08 give 0x0800. N may be at most 8.
  uint64_t Get(uint64_t At, unsigned N) const {
    uint64_t V = 0;
    for (unsigned I = 0; I < N; ++I) V |= static_cast<uint64_t>(Data[At + I]) << (8 * I);
    return V;
  }
  bool Guid(uint64_t At, const EFI_GUID &G) const { return Has(At, 16) && std::memcmp(Data + At, &G, 16) == 0; }
  // Needs 16 readable bytes at At. The first three fields are little-endian numbers and the last
  // eight bytes print in stored order, giving 36 characters and a terminator.
  std::string GuidText(uint64_t At) const {
    char Buf[48];
    std::snprintf(Buf, sizeof(Buf), "%08llX-%04llX-%04llX-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned long long>(Get(At, 4)),
                  static_cast<unsigned long long>(Get(At + 4, 2)), static_cast<unsigned long long>(Get(At + 6, 2)), Data[At + 8],
                  Data[At + 9], Data[At + 10], Data[At + 11], Data[At + 12], Data[At + 13], Data[At + 14], Data[At + 15]);
    return Buf;
  }
  // True for an empty range, which lets Files ask about a tail of zero bytes. The range must lie
  // inside Data.
  bool AllAre(uint64_t At, uint64_t N, uint8_t Value) const {
    for (uint64_t I = 0; I < N; ++I) {
      if (Data[At + I] != Value) return false;
    }
    return true;
  }
};

using jsonvalues::HexText;

std::string Char(uint8_t C) {
  if (C >= 0x20 && C < 0x7F) return std::string("'") + static_cast<char>(C) + "'";
  return HexText(C);
}

// What a PI firmware-file-system reader makes of a file by the latest state it reached (its
// highest state bit, read under the volume's erase polarity).
enum class Standing { Valid, InDoubt, SteppedOver, HeaderOnly };
struct StateReading {
  Standing What;
  const char *Text;
};

// Expects bits already corrected for erase polarity, so 1 means set. State bits pile up as a file
// ages, so the tests run from the latest state down; testing for valid data first would take a
// deleted file for a live one.
StateReading ReadState(uint8_t Bits) {
  const uint8_t Defined = Bits & 0x3F;
  if ((Defined & kStateHeaderInvalid) != 0) return {Standing::HeaderOnly, "header invalid: a reader steps over its header alone"};
  // Equality, not a mask: the construction bit stays set in later states, so it means an
  // unfinished header only when it stands alone.
  if (Defined == 0 || Defined == kStateHeaderConstruction) {
    return {Standing::HeaderOnly, "header under construction: a reader steps over its header alone"};
  }
  if ((Defined & kStateDeleted) != 0) return {Standing::SteppedOver, "deleted: a reader steps over it"};
  if ((Defined & (kStateMarkedForUpdate | kStateDataValid)) == 0) return {Standing::SteppedOver, "data not yet valid: a reader steps over it"};
  // Compares all eight bits, not the masked six, so a reserved bit set beside a normal valid state
  // falls through to InDoubt.
  if (Bits == kStateValid) return {Standing::Valid, "valid"};
  if ((Defined & kStateMarkedForUpdate) != 0) return {Standing::InDoubt, "marked for update: not plainly valid, yet a reader may take it"};
  return {Standing::InDoubt, "data valid without the earlier bits, or a reserved bit set: not plainly valid, yet a reader may take it"};
}

// Good for a single Run, which moves the result out. It holds a pointer into the caller's vector,
// which must stay alive and unchanged meanwhile.
class Inspector {
 public:
  explicit Inspector(const std::vector<uint8_t> &B) : All_{B.data(), B.size()} {}

  Inspection Run() {
    Say("capsule: " + std::to_string(All_.Size) + " bytes; the capsule HOB's length bounds every read to them");
    if (!All_.Has(16, 4)) return Stop("the capsule header's HeaderSize (bytes 16 to 19) does not fit: nothing located");
    const uint64_t HeaderSize = All_.Get(16, 4);
    // A capsule of 20 to 27 bytes has a HeaderSize but not the whole 28-byte header, so the GUID
    // and the two later fields are printed only when they fit.
    Say("capsule header: " + (All_.Has(0, 28) ? "GUID " + All_.GuidText(0) + ", " : std::string()) + "HeaderSize " + HexText(HeaderSize) +
        (All_.Has(0, 28) ? ", Flags " + HexText(All_.Get(20, 4)) + ", CapsuleImageSize " + HexText(All_.Get(24, 4)) : std::string()));
    // Volume subtracts this offset from the capsule size, so a larger value would wrap. An equal
    // value passes and leaves an empty rest, which Volume turns away.
    if (HeaderSize > All_.Size) return Stop("the volume would start at HeaderSize, past the capsule's end: nothing located");
    Volume(HeaderSize);
    // The driver hands the signature over only once it has an image.
    Result_.SignatureFound = Result_.SignatureFound && Result_.ImageFound;
    // Keeps the two offsets present exactly when a signature counts as found. An ambiguous capsule
    // ends up here too, because it never reaches Record and so has no image.
    if (!Result_.SignatureFound) {
      Result_.SignatureOffset.reset();
      Result_.PublicKeyOffset.reset();
    }
    return std::move(Result_);
  }

 private:
  void Say(const std::string &Line) { Result_.Lines.push_back(Line); }
  Inspection Stop(const std::string &Why) {
    Say("stops: " + Why);
    return std::move(Result_);
  }
  void Unsigned(const std::string &What) {
    Result_.Unsigned.push_back(What);
    Say("  no signature covers: " + What);
  }
  // Callers return straight after this, before Record, so an ambiguous capsule yields neither an
  // image nor a digest.
  void Ambiguous(const std::string &Why) {
    Result_.Ambiguity = Why;
    Say("stops: ambiguous, " + Why + ": the flash updater may take other bytes than the ones judged, so the driver refuses the capsule");
  }

  // Sets VolumeAt_ and Polarity_ first, since Signature, Files and Fv_ depend on them. At must not
  // exceed the capsule size, which Run has checked.
  void Volume(uint64_t At) {
    VolumeAt_ = At;
    const Bytes Rest{All_.Data + At, All_.Size - At};
    // The last field read below is the two-byte ExtHeaderOffset at 0x34, so 0x36 bytes cover all
    // the fixed reads.
    if (!Rest.Has(0, 0x36)) {
      if (Rest.Size != 0) Unsigned(std::to_string(Rest.Size) + " bytes after the capsule header that hold no volume header");
      Say("stops: the volume header's fields (0x36 bytes) do not fit: nothing located");
      return;
    }
    const uint64_t FvLength = Rest.Get(0x20, 8), HeaderLength = Rest.Get(0x30, 2), ExtOffset = Rest.Get(0x34, 2);
    // FvLength comes from the capsule and may claim more than is there: 0x1000 with 0x800 bytes
    // left gives 0x800.
    const uint64_t Readable = std::min<uint64_t>(FvLength, Rest.Size);
    const bool Ffs2 = Rest.Guid(0x10, kFfs2FileSystemGuid), Ffs3 = Rest.Guid(0x10, kFfs3FileSystemGuid);
    Polarity_ = (Rest.Get(0x2C, 4) & 0x800) != 0;
    Say("volume at capsule offset " + HexText(At) + ": signature " + (std::memcmp(Rest.Data + 0x28, "_FVH", 4) == 0 ? "_FVH" : "not _FVH") +
        ", file system " + (Ffs2 ? "FFS2" : Ffs3 ? "FFS3" : Rest.GuidText(0x10)) + ", erase polarity " + (Polarity_ ? "1" : "0") +
        ", FvLength " + HexText(FvLength) + ", HeaderLength " + HexText(HeaderLength) + ", ExtHeaderOffset " + HexText(ExtOffset) +
        "; readable " + HexText(Readable) + " bytes (" + (FvLength <= Rest.Size ? "FvLength" : "the capsule's end, before FvLength") + ")");
    if (FvLength < Rest.Size) {
      // Looks for a following volume at the next multiple of 8, so FvLength 0x1001 gives 0x1008.
      // Rounding may pass the end of the data, which the Has test catches.
      const uint64_t Next = (FvLength + 7) & ~uint64_t{7};
      const bool Volume = Rest.Has(Next + 0x28, 4) && std::memcmp(Rest.Data + Next + 0x28, "_FVH", 4) == 0;
      Unsigned(std::to_string(Rest.Size - FvLength) + " bytes after the volume's FvLength" +
               (Volume ? ", another firmware volume at capsule offset " + HexText(At + Next) + " among them" : ""));
    }
    // From here on reads are held to the volume's own length, so bytes after FvLength are never
    // parsed as files.
    const Bytes Fv{Rest.Data, static_cast<size_t>(Readable)};
    if (!Ffs2 && !Ffs3) {
      if (Readable != 0) Unsigned("the volume's files, in a file system the driver does not read");
      Say("stops: the file system is neither FFS2 nor FFS3: no file is read, nothing located");
      return;
    }
    uint64_t FirstFile = HeaderLength;
    if (ExtOffset != 0) {
      // Twenty bytes are the extended header's GUID and its four-byte size, which is read next.
      if (!Fv.Has(ExtOffset, 20)) {
        if (Readable != 0) Unsigned("the volume's files, which the driver cannot find");
        Say("stops: the extended header at " + HexText(ExtOffset) + " does not fit the readable volume: no file is read");
        return;
      }
      const uint64_t ExtSize = Fv.Get(ExtOffset + 16, 4);
      FirstFile = ExtOffset + ExtSize;
      Say("extended header at volume offset " + HexText(ExtOffset) + ", ExtHeaderSize " + HexText(ExtSize) + "; files start after it");
      // Whatever Signature finds, the file walk still runs, so an unsigned capsule also gets its
      // image located and hashed.
      Signature(Fv, ExtOffset);
    } else {
      Say("no extended header: no signature block; files start after the volume header");
    }
    // Files start on multiples of 8 from the volume's start: an extended header at 0x60 of size
    // 0x254 ends at 0x2B4, so the first file is at 0x2B8. A start past the volume is caught by the
    // first test in Files.
    Files(Fv, (FirstFile + 7) & ~uint64_t{7}, Ffs3);
  }

  // Looks at the first entry after the extended header and no further. Each mismatch leaves
  // SignatureFound unset and explains why; Ext counts from the volume.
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
    // Must precede the certificate reads below, which are unchecked. It also guarantees
    // CheckSignature 256 bytes at both stored offsets.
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
    // Provisional: Run withdraws it if no image is found later.
    Result_.SignatureFound = true;
    // Stored as a capsule offset. With the volume at 0x1C and the extended header at 0x60, the
    // signature is at 0x1CC and the public key at 0xCC, 256 bytes earlier.
    Result_.SignatureOffset = VolumeAt_ + Ext + 336;
    Result_.PublicKeyOffset = VolumeAt_ + Ext + 80;
    Say("signature: RSA-2048/SHA-256 certificate; its 256-byte signature at volume offset " + HexText(Ext + 336) +
        " goes to the signature service, which yields the digest");
  }

  struct Found {
    uint64_t At, Data, Size;  // header offset, data offset, data size, in the volume
    int Number;
  };

  // Walks the files in order and sorts them into candidates and other content, then decides after
  // the loop, so the report lists the files reached even when the capsule is ambiguous. Each pass
  // ends the walk or advances by at least 24 bytes, so it terminates.
  void Files(const Bytes &Fv, uint64_t At, bool Ffs3) {
    const uint8_t Erased = Polarity_ ? 0xFF : 0x00;
    std::vector<Found> BiosFiles, Packages;
    std::vector<std::string> Others;  // files a reader takes beside the image's
    bool InDoubt = false;
    for (int N = 1;; ++N) {
      if (!Fv.Has(At, 24)) {
        Say("file walk ends at volume offset " + HexText(At) + ": no room for another file header");
        break;
      }
      // Must come before the state is read: an erased header has no state bits set and would
      // otherwise be stepped over as unfinished, 24 bytes at a time through the free space.
      if (Fv.AllAre(At, 24, Erased)) {
        Say("file walk ends at volume offset " + HexText(At) + ": free space (an erased header)");
        break;
      }
      const bool Bios = Fv.Guid(At, kBiosImageFileGuid), Pkg = Fv.Guid(At, kFlashPackageFileGuid);
      // Type 0xF0 marks padding. Such a file is never a candidate or listed content, even if it
      // carries one of the two names.
      const bool Pad = Fv.Data[At + 18] == 0xF0;
      const std::string Name = Bios ? "the BIOS image file" : Pkg ? "the flash package file" : Fv.GuidText(At);
      const std::string Where = "file " + std::to_string(N) + " at volume offset " + HexText(At) + " (" + Name + (Pad ? ", a pad file" : "") + ")";
      const bool Large = (Fv.Data[At + 19] & 0x01) != 0;
      if (Large && !Ffs3) {
        Say(Where + ": the large-file attribute in an FFS2 volume: malformed, the walk ends here");
        break;
      }
      // A large file has an 8-byte size field after the usual 24 bytes.
      const uint64_t Header = Large ? 32 : 24;
      if (!Fv.Has(At, Header)) {
        Say(Where + ": the large file header does not fit: the walk ends here");
        break;
      }
      // Turns the stored byte into bits where 1 means set: under polarity 1 a stored 0xF8 becomes
      // 0x07. The cast is needed because ~ works on an int.
      const uint8_t Stored = Fv.Data[At + 23], Bits = Polarity_ ? static_cast<uint8_t>(~Stored) : Stored;
      const StateReading State = ReadState(Bits);
      const std::string StateText = "state " + HexText(Stored) + " (bits " + HexText(Bits) + ": " + State.Text + ")";
      // The size field of such a header may not have been written, so the walk moves on by the
      // header length and does not look at the size.
      if (State.What == Standing::HeaderOnly) {
        Say(Where + ": " + StateText);
        At = (At + Header + 7) & ~uint64_t{7};
        continue;
      }
      const uint64_t Size = Large ? Fv.Get(At + 24, 4) : Fv.Get(At + 20, 3);
      // Without this, Size - Header below would wrap, and a size of zero would keep the walk on
      // the same file forever.
      if (Size < Header) {
        Say(Where + ": size " + HexText(Size) + " is smaller than its own header: the walk ends here");
        break;
      }
      if (!Fv.Has(At, Size)) {
        Say(Where + ": size " + HexText(Size) + " runs past the readable volume: the walk ends here");
        break;
      }
      std::string Note;
      if (!Pad && State.What == Standing::Valid && ((Bios && !BiosFiles.empty()) || (Pkg && !Packages.empty()))) {
        Note = "; a second valid file of this name";
      }
      Say(Where + ": " + (Large ? "large, " : "") + "size " + HexText(Size) + ", " + StateText + Note);
      if (!Pad && State.What == Standing::Valid) {
        if (Bios) BiosFiles.push_back({At, At + Header, Size - Header, N});
        if (Pkg) Packages.push_back({At, At + Header, Size - Header, N});
        if (!Bios && !Pkg) Others.push_back("file " + std::to_string(N) + ", " + Name);
      } else if (!Pad && State.What == Standing::InDoubt) {
        if (Bios || Pkg) InDoubt = true;
        Others.push_back("file " + std::to_string(N) + ", " + Name);
      }
      // Rounds up to the next multiple of 8: a file at 0x48 of size 0x1D ends at 0x65, so the next
      // header is at 0x68.
      At = (At + Size + 7) & ~uint64_t{7};
    }
    // Rounding can carry At past the end of the volume; without the clamp, Fv.Size - End would
    // wrap in the check for written bytes.
    const uint64_t End = std::min<uint64_t>(At, Fv.Size);

    // Ambiguity is settled before any image is chosen. Two flash packages are refused even beside
    // a single valid BIOS image file.
    if (BiosFiles.size() > 1) return Ambiguous("more than one valid file named gCapsuleBiosImageFileGuid");
    if (Packages.size() > 1) return Ambiguous("more than one valid file named gCapsuleFlashPackageFileGuid");
    if (InDoubt) return Ambiguous("a file of either name whose state is not plainly valid, which a reader may take");
    // Beside the one file the image comes from, every file a reader takes is content too.
    if (!BiosFiles.empty() && !Packages.empty()) Others.insert(Others.begin(), "file " + std::to_string(Packages[0].Number) + ", the flash package file");
    for (const std::string &Other : Others) Unsigned(Other);
    // When the walk stopped at a malformed file, End is that file's start, so its bytes are
    // reported here.
    if (!Fv.AllAre(End, Fv.Size - End, Erased)) {
      Unsigned("written bytes between volume offset " + HexText(End) + " and the volume's end, after the last file a reader can read");
    }
    // The BIOS image file wins over a flash package, which is then just listed as uncovered
    // content.
    if (!BiosFiles.empty()) {
      Say("the driver takes file " + std::to_string(BiosFiles[0].Number) + ", the one valid BIOS image file: its data, " +
          HexText(BiosFiles[0].Size) + " bytes, is the BIOS image");
      Record(BiosFiles[0].Data, BiosFiles[0].Size);
      return;
    }
    if (Packages.empty()) {
      Say("stops: no valid file named gCapsuleBiosImageFileGuid or gCapsuleFlashPackageFileGuid: no image, no record");
      return;
    }
    Say("no valid BIOS image file: the driver takes file " + std::to_string(Packages[0].Number) + ", the one valid flash package file");
    FlashPackage(Packages[0].Data, Packages[0].Size);
  }

  // One "$PFH" candidate: whether it qualifies, and where its entry table is.
  std::string Qualifies(const Bytes &D, uint64_t At, uint64_t *Table, uint64_t *Count) const {
    // The caller must have checked 28 bytes at At. The table offset counts from the start of the
    // data if it is at least 220 and inside it; otherwise the table follows the header, so a
    // candidate at 0x1000 with a zero field has it at 0x10DC. Both outputs are set even for a
    // rejected candidate, and an empty return means it qualifies.
    const uint64_t HeaderSize = D.Get(At + 8, 4), Total = D.Get(At + 14, 4), TableField = D.Get(At + 24, 4);
    *Count = D.Get(At + 20, 4);
    *Table = TableField >= 220 && TableField < D.Size ? TableField : At + 220;
    if (HeaderSize < 240 || HeaderSize > 4096) return "HeaderSize " + HexText(HeaderSize) + " outside 240..4096";
    if (Total <= HeaderSize) return "TotalSize " + HexText(Total) + " not above HeaderSize";
    if (*Count > 254) return "EntryCount " + std::to_string(*Count) + " above 254";
    // Guards the unchecked size reads in the loop below; the limit of 254 above keeps the product
    // at 5080 bytes or less.
    if (!D.Has(*Table, *Count * 20)) return "the entry table runs past the data";
    uint64_t Sum = 0;
    // A 64-bit sum cannot wrap over 254 sizes of 32 bits. Region offsets are not looked at here;
    // FlashPackage tests the one it uses.
    for (uint64_t E = 0; E < *Count; ++E) Sum += D.Get(*Table + E * 20 + 4, 4);
    if (Sum > D.Size) return "the entries' sizes add up to " + HexText(Sum) + ", more than the data";
    return "";
  }

  // Takes the file data's offset in the volume, but every offset inside the package counts from
  // the start of that data.
  void FlashPackage(uint64_t DataAt, uint64_t DataSize) {
    const Bytes D{Fv_().Data + DataAt, static_cast<size_t>(DataSize)};
    Say("searching the flash package's " + HexText(D.Size) + " data bytes for \"$PFH\" at each 4096-byte step");
    std::vector<uint64_t> Qualified;
    uint64_t Table = 0, Count = 0;
    // Two qualifying headers are enough to prove ambiguity, so the search ends at the second.
    for (uint64_t At = 0; D.Has(At, 28) && Qualified.size() < 2; At += 0x1000) {
      if (std::memcmp(D.Data + At, "$PFH", 4) != 0) continue;
      uint64_t CandidateTable = 0, CandidateCount = 0;
      const std::string Why = Qualifies(D, At, &CandidateTable, &CandidateCount);
      Say("candidate at step " + std::to_string(At / 0x1000) + ": HeaderSize " + HexText(D.Get(At + 8, 4)) + ", TotalSize " +
          HexText(D.Get(At + 14, 4)) + ", EntryCount " + std::to_string(CandidateCount) + (Why.empty() ? ": qualifies" : ": passed over (" + Why + ")"));
      if (!Why.empty()) continue;
      // Keeps the first qualifying header's table, since a rejected candidate fills in its own
      // values as well.
      if (Qualified.empty()) Table = CandidateTable, Count = CandidateCount;
      Qualified.push_back(At / 0x1000);
    }
    if (Qualified.size() > 1) return Ambiguous("more than one qualifying \"$PFH\" header (steps " + std::to_string(Qualified[0]) + " and " +
                                               std::to_string(Qualified[1]) + ")");
    if (Qualified.empty()) {
      Say("stops: no qualifying \"$PFH\" header: no image, no record");
      return;
    }
    std::optional<uint64_t> Bios;
    int BiosEntries = 0;
    for (uint64_t E = 0; E < Count; ++E) {
      const uint64_t Entry = Table + E * 20, Offset = D.Get(Entry, 4), Size = D.Get(Entry + 4, 4), NameAt = D.Get(Entry + 16, 4);
      std::string Name;
      // This name is just for the report: cut at 32 characters, with a question mark for each
      // unprintable byte. It may be empty if the offset lies outside the data.
      for (uint64_t C = NameAt; D.Has(C, 1) && D.Data[C] != 0 && Name.size() < 32; ++C) {
        Name += D.Data[C] >= 0x20 && D.Data[C] < 0x7F ? static_cast<char>(D.Data[C]) : '?';
      }
      // Compares five bytes, terminator included, so "Bios2" does not match.
      const bool Named = D.Has(NameAt, 5) && std::memcmp(D.Data + NameAt, "Bios", 5) == 0;
      Say("  entry " + std::to_string(E) + ": \"" + Name + "\", region " + HexText(Offset) + "+" + HexText(Size) +
          (D.Has(Offset, Size) ? "" : " (outside the data)"));
      if (!Named) {
        Unsigned("flash package entry " + std::to_string(E) + ", \"" + Name + "\"");
      } else if (BiosEntries++ == 0) {
        // Remembers the first match; the count goes on, so a second one is caught after the loop.
        Bios = Entry;
      }
    }
    if (BiosEntries > 1) return Ambiguous("more than one entry named \"Bios\"");
    // The region test matters because Qualifies bounds the sum of the sizes but not where each
    // region lies.
    if (!Bios || !D.Has(D.Get(*Bios, 4), D.Get(*Bios + 4, 4))) {
      Say("stops: the qualifying package has no entry named \"Bios\" whose region lies inside its data");
      return;
    }
    const uint64_t Offset = D.Get(*Bios, 4), Size = D.Get(*Bios + 4, 4);
    Say("the driver takes the one entry named \"Bios\" of the one qualifying header: its region, " + HexText(Size) + " bytes, is the BIOS image");
    Record(DataAt + Offset, Size);
  }

  // At counts from the volume, and the callers have already checked the range. The digest is taken
  // before the record test, so an image too short for a record can still be checked against a
  // signature.
  void Record(uint64_t At, uint64_t Size) {
    const Bytes Image{Fv_().Data + At, static_cast<size_t>(Size)};
    Result_.ImageFound = true;
    Result_.ImageOffset = VolumeAt_ + At;
    Result_.ImageSize = Size;
    Result_.ImageDigest = Sha256(Image.Data, Image.Size);
    if (!Image.Has(kImageInfoOffset, kRecordSize)) {
      Say("image information record: its 26 bytes at " + HexText(kImageInfoOffset) + " lie beyond the image's " + HexText(Image.Size) +
          " bytes: no record (the roll-back rule and the flags test then refuse when they apply)");
      return;
    }
    const uint8_t *R = Image.Data + kImageInfoOffset;
    Result_.RecordFound = true;
    // Three single bytes at 18 to 20, then a little-endian 32-bit value at 22; byte 21 is not
    // read.
    Result_.Record = ImageInfo{R[18], R[19], R[20], static_cast<uint32_t>(Image.Get(kImageInfoOffset + 22, 4))};
    Say("image information record at image offset " + HexText(kImageInfoOffset) + ": version " + Char(R[18]) + " " + Char(R[19]) +
        ", release letter " + Char(R[20]) + ", image flags " + HexText(Image.Get(kImageInfoOffset + 22, 4)));
    Say("SHA-256 of the image: " + ToHex(*Result_.ImageDigest) + " (what the policy's ExpectedDigest must hold)");
  }

  // Reaches to the capsule's end, beyond the readable volume, so it does not replace the bounds
  // checks made in Files and FlashPackage.
  Bytes Fv_() const { return {All_.Data + VolumeAt_, All_.Size - VolumeAt_}; }

  Bytes All_;
  uint64_t VolumeAt_ = 0;
  bool Polarity_ = true;
  Inspection Result_;
};

}  // namespace

Inspection InspectCapsule(const std::vector<uint8_t> &Bytes) { return Inspector(Bytes).Run(); }

SignatureCheck CheckSignature(const Inspection &I, const std::vector<uint8_t> &Bytes, const RsaKey &Key, const std::string &KeyName) {
  SignatureCheck C;
  if (!I.SignatureFound || !I.ImageDigest || !I.SignatureOffset || !I.PublicKeyOffset) {
    C.Lines.push_back("signature check with " + KeyName + ": " +
                      (I.ImageFound ? "the capsule hands no signature over, nothing to check" : "no image located, nothing to check"));
    return C;
  }
  C.Checked = true;
  const std::array<uint8_t, 256> Modulus = Key.Modulus();
  // Informational: the result changes one line of the report but neither Verifies nor CoversImage.
  C.KeyInCertificate = std::equal(Modulus.begin(), Modulus.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(*I.PublicKeyOffset));
  // An empty result means the signature does not fit this key. Otherwise it holds the digest that
  // was signed, which still has to be compared with the image's.
  C.SignedDigest = Key.RecoverDigest(Bytes.data() + *I.SignatureOffset, 256);
  C.Verifies = C.SignedDigest.has_value();
  C.CoversImage = C.Verifies && *C.SignedDigest == *I.ImageDigest;
  // ImageOffset needs no test of its own, because Record sets it together with the digest tested
  // above. The range is inclusive: offset 0x2D0 and size 0x1000 end at 0x12CF.
  const std::string Image = "the BIOS image, capsule bytes " + HexText(*I.ImageOffset) + " to " + HexText(*I.ImageOffset + I.ImageSize - 1) +
                            " (" + HexText(I.ImageSize) + " bytes)";
  if (!C.Verifies) {
    C.Lines.push_back("signature check with " + KeyName + ": fails: the signature at capsule offset " + HexText(*I.SignatureOffset) +
                      " is no RSA-2048 PKCS#1 v1.5 signature of a SHA-256 digest by this key");
  } else if (C.CoversImage) {
    C.Lines.push_back("signature check with " + KeyName + ": verifies: it signs the SHA-256 digest of " + Image);
  } else {
    // Verifies is true in this case although the text says it fails; CoversImage is the flag that
    // tells whether the signature belongs to this image.
    C.Lines.push_back("signature check with " + KeyName + ": fails: made with this key, but over other bytes than " + Image +
                      ": it signs the digest " + ToHex(*C.SignedDigest) + ", the image's is " + ToHex(*I.ImageDigest));
  }
  C.Lines.push_back(std::string("the certificate's public key (capsule offset ") + HexText(*I.PublicKeyOffset) + ") " +
                    (C.KeyInCertificate ? "is this key's" : "is not this key's") +
                    "; the driver does not read it, the signature service holds the key it trusts");
  return C;
}

}  // namespace mkcapsule
