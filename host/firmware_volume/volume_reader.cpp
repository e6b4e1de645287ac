#include "host/firmware_volume/volume_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "host/firmware_volume/ffs_format.h"
#include "host/json/hex_text.h"

namespace firmware_volume {
namespace {

// Readers of the bytes at At; callers check the bounds first.
uint16_t U16(std::span<const uint8_t> B, size_t At) { return static_cast<uint16_t>(B[At] | (B[At + 1] << 8)); }
uint32_t U24(std::span<const uint8_t> B, size_t At) { return B[At] | (B[At + 1] << 8) | (B[At + 2] << 16); }
// The upper half is widened before the shift, since a value of 0x8000 or more would otherwise move
// into the sign bit of an int.
uint32_t U32(std::span<const uint8_t> B, size_t At) { return U16(B, At) | (static_cast<uint32_t>(U16(B, At + 2)) << 16); }
uint64_t U64(std::span<const uint8_t> B, size_t At) { return U32(B, At) | (static_cast<uint64_t>(U32(B, At + 4)) << 32); }
EFI_GUID Guid(std::span<const uint8_t> B, size_t At) {
  EFI_GUID G;
  std::memcpy(&G, B.data() + At, sizeof(G));
  return G;
}
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(A)) == 0; }
// The outer remainder keeps an aligned value unchanged: 21 aligned to 4 gives 24, and 24 stays 24
// rather than becoming 28.
size_t AlignUp(size_t V, size_t A) { return V + (A - V % A) % A; }

using jsonvalues::HexText;

// The first Length bytes sum to zero as 16-bit words.
bool HeaderSumsToZero(std::span<const uint8_t> B, size_t Length) {
  // The sum wraps at 16 bits on purpose. The stored checksum lies inside the summed bytes and is
  // the value that brings the total to zero. ReadVolume has already made sure that Length is even
  // and within the span.
  uint16_t Sum = 0;
  for (size_t I = 0; I + 1 < Length; I += 2) Sum = static_cast<uint16_t>(Sum + U16(B, I));
  return Sum == 0;
}

bool AllBytes(std::span<const uint8_t> B, uint8_t Value) {
  return std::all_of(B.begin(), B.end(), [Value](uint8_t X) { return X == Value; });
}

// 0x02 to 0x0F. Raw files (0x01) and pad files are left out because their data need not be a
// section stream.
bool IsSectionFileType(uint8_t Type) { return Type >= kFileTypeFreeform && Type <= kFileTypeMmCoreStandalone; }
// From 0xC0 up come the OEM, debug and FFS ranges, so only 0x00 and 0x10 to 0xBF count as
// undefined.
bool IsDefinedFileType(uint8_t Type) { return (Type >= kFileTypeRaw && Type <= kFileTypeMmCoreStandalone) || Type >= 0xC0; }
bool IsDepexSection(uint8_t Type) { return Type == kSectionDxeDepex || Type == kSectionPeiDepex || Type == kSectionMmDepex; }

// A NUL-terminated UCS-2 string filling Bytes; Where names it in findings.
std::optional<std::u16string> ReadUcs2(std::span<const uint8_t> Bytes, size_t Offset, const std::string &Where,
                                       std::vector<Finding> &Findings) {
  // Even an empty string needs the two bytes of its NUL, and an odd count would leave half a
  // character.
  if (Bytes.size() < 2 || Bytes.size() % 2 != 0) {
    Findings.push_back({Offset, Where + ": " + std::to_string(Bytes.size()) + " bytes, not a UCS-2 string"});
    return std::nullopt;
  }
  std::u16string Text;
  size_t I = 0;
  for (; I + 1 < Bytes.size(); I += 2) {
    const char16_t C = static_cast<char16_t>(U16(Bytes, I));
    if (C == 0) break;
    Text.push_back(C);
  }
  if (I + 1 >= Bytes.size()) {
    Findings.push_back({Offset, Where + ": the string has no terminating NUL"});
  } else if (I + 2 != Bytes.size()) {
    Findings.push_back({Offset + I + 2, Where + ": " + std::to_string(Bytes.size() - I - 2) + " bytes after the string's NUL"});
  }
  return Text;
}

// Fills the fields of S that belong to its type, from Contents, which ReadSections must have set
// together with Offset and HeaderSize. Problems only add findings, so the section is kept and the
// walk goes on behind it.
void DecodeSection(SectionInfo &S, std::vector<Finding> &Findings) {
  const size_t At = S.Offset + S.HeaderSize;
  switch (S.Type) {
    case kSectionUserInterface:
      S.Text = ReadUcs2(S.Contents, At, "user-interface section", Findings);
      break;
    case kSectionVersion:
      if (S.Contents.size() < 2) {
        Findings.push_back({At, "version section without its build number"});
        break;
      }
      S.BuildNumber = U16(S.Contents, 0);
      // The string follows the 2-byte build number, so both the span and the reported offset move
      // on by 2.
      S.Text = ReadUcs2(S.Contents.subspan(2), At + 2, "version section", Findings);
      break;
    case kSectionPe32:
      // The summary serves only as a test here and is not stored in the section.
      if (!ReadPeSummary(S.Contents)) Findings.push_back({At, "PE32 section holds no PE image"});
      break;
    default:
      if (!IsDepexSection(S.Type)) break;
      S.Depex = DecodeDepex(S.Contents);
      for (const std::string &P : S.Depex->Problems) Findings.push_back({At, "dependency expression: " + P});
      break;
  }
}

}  // namespace

std::vector<SectionInfo> ReadSectionStream(std::span<const uint8_t> D, size_t Base, std::vector<Finding> &Findings) {
  std::vector<SectionInfo> Sections;
  size_t P = 0;
  while (P < D.size()) {
    const size_t Left = D.size() - P;
    if (Left < kSectionHeaderSize) {
      Findings.push_back({Base + P, std::to_string(Left) + " bytes after the last section, too few for a section header"});
      return Sections;
    }
    SectionInfo S;
    S.Offset = Base + P;
    S.Type = D[P + 3];
    const uint32_t Size24 = U24(D, P);
    S.HeaderSize = kSectionHeaderSize;
    S.Size = Size24;
    if (Size24 == kMaxSmallFileSize) {
      if (Left < kLargeSectionHeaderSize) {
        Findings.push_back({S.Offset, "large section header cut short"});
        return Sections;
      }
      S.HeaderSize = kLargeSectionHeaderSize;
      S.Size = U32(D, P + kSectionHeaderSize);
    }
    if (S.Size < S.HeaderSize) {
      Findings.push_back({S.Offset, SectionTypeName(S.Type) + ": size " + HexText(S.Size) + " smaller than its header"});
      return Sections;
    }
    if (S.Size > Left) {
      Findings.push_back({S.Offset, SectionTypeName(S.Type) + ": size " + HexText(S.Size) + " runs past the end of the file"});
      return Sections;
    }
    S.Contents = D.subspan(P + S.HeaderSize, S.Size - S.HeaderSize);
    DecodeSection(S, Findings);
    Sections.push_back(S);
    P = AlignUp(P + S.Size, kSectionAlignment);
  }
  return Sections;
}

namespace {

// What a file of its type must hold: one image, at most one of the others.
void CheckSectionSet(const FileInfo &F, std::vector<Finding> &Findings) {
  auto Count = [&](uint8_t Type) {
    return std::count_if(F.Sections.begin(), F.Sections.end(), [Type](const SectionInfo &S) { return S.Type == Type; });
  };
  if (F.Type == kFileTypeDriver || F.Type == kFileTypeApplication) {
    // Both image kinds share one count, so a single TE image is accepted while one of each is
    // reported as two.
    if (Count(kSectionPe32) + Count(kSectionTe) != 1) {
      Findings.push_back({F.Offset, FileTypeName(F.Type) + " with " + std::to_string(Count(kSectionPe32) + Count(kSectionTe)) +
                                        " PE32 or TE images, not one"});
    }
  }
  for (uint8_t Type : {kSectionDxeDepex, kSectionPeiDepex, kSectionMmDepex, kSectionUserInterface, kSectionVersion}) {
    if (Count(Type) > 1) Findings.push_back({F.Offset, std::to_string(Count(Type)) + " " + SectionTypeName(Type) + " sections"});
  }
}

// The file at Offset of Bytes, which may not run past Limit. Empty when its header cannot be
// read or its size does not fit: the walk cannot go on past it. InVolume: check the data
// alignment against the volume's start.
std::optional<FileInfo> ReadFileAt(std::span<const uint8_t> Bytes, size_t Offset, size_t Limit, bool ErasePolarity,
                                   bool InVolume, std::vector<Finding> &Findings) {
  const size_t Left = Limit - Offset;
  if (Left < kFileHeaderSize) {
    Findings.push_back({Offset, std::to_string(Left) + " bytes, too few for an FFS file header"});
    return std::nullopt;
  }
  FileInfo F;
  F.Offset = Offset;
  F.Name = Guid(Bytes, Offset);
  F.HeaderChecksum = Bytes[Offset + kFileHeaderChecksumOffset];
  F.DataChecksum = Bytes[Offset + kFileDataChecksumOffset];
  F.Type = Bytes[Offset + kFileTypeOffset];
  F.Attributes = Bytes[Offset + kFileAttributesOffset];
  F.StoredState = Bytes[Offset + kFileStateOffset];
  F.State = ErasePolarity ? static_cast<uint8_t>(~F.StoredState) : F.StoredState;
  F.HeaderSize = kFileHeaderSize;
  F.Size = U24(Bytes, Offset + kFileSizeOffset);
  const std::string Name = "file " + GuidText(F.Name);
  if ((F.Attributes & kFfsAttribLargeFile) != 0) {
    if (Left < kLargeFileHeaderSize) {
      Findings.push_back({Offset, Name + ": large-file header cut short"});
      return std::nullopt;
    }
    F.HeaderSize = kLargeFileHeaderSize;
    const uint64_t Extended = U64(Bytes, Offset + kFileHeaderSize);
    if (Extended > Left) {
      Findings.push_back({Offset, Name + ": size " + HexText(Extended) + " runs past the end of the volume"});
      return std::nullopt;
    }
    F.Size = static_cast<size_t>(Extended);
  }
  if (F.Size < F.HeaderSize) {
    Findings.push_back({Offset, Name + ": size " + HexText(F.Size) + " smaller than its header"});
    return std::nullopt;
  }
  if (F.Size > Left) {
    Findings.push_back({Offset, Name + ": size " + HexText(F.Size) + " runs past the end of the volume"});
    return std::nullopt;
  }
  const std::span<const uint8_t> Header = Bytes.subspan(Offset, F.HeaderSize);
  F.Data = Bytes.subspan(Offset + F.HeaderSize, F.Size - F.HeaderSize);

  uint8_t Sum = 0;
  for (size_t I = 0; I < Header.size(); ++I) {
    if (I != kFileDataChecksumOffset && I != kFileStateOffset) Sum = static_cast<uint8_t>(Sum + Header[I]);
  }
  F.HeaderChecksumOk = Sum == 0;
  if (!F.HeaderChecksumOk) Findings.push_back({Offset, Name + ": header checksum " + HexText(F.HeaderChecksum) + " is wrong"});
  if ((F.Attributes & kFfsAttribChecksum) != 0) {
    uint8_t DataSum = F.DataChecksum;
    for (uint8_t B : F.Data) DataSum = static_cast<uint8_t>(DataSum + B);
    F.DataChecksumOk = DataSum == 0;
    if (!F.DataChecksumOk) Findings.push_back({Offset, Name + ": data checksum " + HexText(F.DataChecksum) + " is wrong"});
  } else {
    F.DataChecksumOk = F.DataChecksum == kFfsFixedChecksum;
    if (!F.DataChecksumOk) {
      Findings.push_back({Offset, Name + ": data not checksummed, but its checksum byte is " + HexText(F.DataChecksum) +
                                      ", not " + HexText(kFfsFixedChecksum)});
    }
  }
  if (F.State != kFileStateComplete) {
    Findings.push_back({Offset + kFileStateOffset, Name + ": state " + HexText(F.StoredState) + " (bits " + HexText(F.State) +
                                                       ") is not a complete, valid file"});
  }
  if (!IsDefinedFileType(F.Type)) Findings.push_back({Offset, Name + ": " + FileTypeName(F.Type)});
  F.DataAlignment = FileDataAlignment(F.Attributes);
  if (InVolume && (Offset + F.HeaderSize) % F.DataAlignment != 0) {
    Findings.push_back({Offset, Name + ": data at " + HexText(Offset + F.HeaderSize) + " is not " +
                                    std::to_string(F.DataAlignment) + "-byte aligned as the attributes ask"});
  }
  F.HasSections = IsSectionFileType(F.Type);
  if (F.HasSections) {
    F.Sections = ReadSectionStream(F.Data, Offset + F.HeaderSize, Findings);
    CheckSectionSet(F, Findings);
  }
  return F;
}

// The block map inside the header's HeaderLength bytes.
void ReadBlockMap(std::span<const uint8_t> Bytes, VolumeInfo &V) {
  bool Ended = false;
  uint64_t Total = 0;
  bool Overflow = false;
  // Each entry must lie whole within HeaderLength, which ReadVolume has already checked against
  // the bytes present.
  for (size_t At = kFvBlockMapOffset; At + kFvBlockMapEntrySize <= V.HeaderLength; At += kFvBlockMapEntrySize) {
    const uint32_t Blocks = U32(Bytes, At), Length = U32(Bytes, At + 4);
    if (Blocks == 0 && Length == 0) {
      Ended = true;
      break;
    }
    // Only a pair of two zeros ends the map. An entry with a single zero is reported, kept in
    // BlockMap and adds nothing to the total.
    if (Blocks == 0 || Length == 0) V.Findings.push_back({At, "block map entry of " + std::to_string(Blocks) + " blocks of " + HexText(Length) + " bytes"});
    V.BlockMap.push_back({Blocks, Length});
    const uint64_t Product = static_cast<uint64_t>(Blocks) * Length;
    // A product of two 32-bit values fits 64 bits, so only the addition can wrap, and a wrapped
    // sum is smaller than the old one. The flag stays set, since a wrapped total could happen to
    // equal FvLength.
    Overflow = Overflow || Total + Product < Total;
    Total += Product;
  }
  if (!Ended) V.Findings.push_back({kFvBlockMapOffset, "the block map has no terminating entry within the header"});
  // The map must describe the whole volume: 16 blocks of 0x1000 bytes go with an FvLength of
  // 0x10000.
  if (Overflow || Total != V.FvLength) {
    V.Findings.push_back({kFvBlockMapOffset, "the block map covers " + (Overflow ? std::string("more than 2^64") : HexText(Total)) +
                                                 " bytes, the volume is " + HexText(V.FvLength)});
  }
}

// The extended header; returns where the files begin, or nothing when it does not fit.
std::optional<size_t> ReadExtendedHeader(std::span<const uint8_t> Bytes, size_t Limit, VolumeInfo &V) {
  const size_t At = V.ExtHeaderOffset;
  if (At < V.HeaderLength) V.Findings.push_back({kFvExtHeaderOffsetOffset, "extended header at " + HexText(At) + ", inside the header"});
  // At is compared with Limit first so that the subtraction cannot wrap.
  if (At > Limit || Limit - At < kFvExtHeaderSize) {
    V.Findings.push_back({kFvExtHeaderOffsetOffset, "extended header at " + HexText(At) + " runs past the end of the volume"});
    return std::nullopt;
  }
  V.Name = Guid(Bytes, At);
  V.ExtHeaderSize = U32(Bytes, At + sizeof(EFI_GUID));
  if (V.ExtHeaderSize < kFvExtHeaderSize || V.ExtHeaderSize > Limit - At) {
    V.Findings.push_back({At, "extended header size " + HexText(V.ExtHeaderSize) + " does not fit the volume"});
    return std::nullopt;
  }
  for (size_t E = At + kFvExtHeaderSize; E < At + V.ExtHeaderSize;) {
    const size_t Left = At + V.ExtHeaderSize - E;
    // Too few bytes for an entry header give size 0, which the next test rejects. That test also
    // guarantees that E advances. A bad entry ends only this loop: the files are still found from
    // ExtHeaderSize.
    const uint16_t Size = Left >= kFvExtEntryHeaderSize ? U16(Bytes, E) : 0;
    if (Size < kFvExtEntryHeaderSize || Size > Left) {
      V.Findings.push_back({E, "extended header entry does not fit the extended header"});
      break;
    }
    E += Size;
  }
  // Files start at the next 8-byte boundary: an extended header at 0x48 of 20 bytes ends at 0x5C,
  // and the files begin at 0x60.
  return AlignUp(At + V.ExtHeaderSize, kFileAlignment);
}

// Reads files one after another until free space, an unreadable file or Limit. Start must not
// exceed Limit. V.ErasePolarity has to be set beforehand, as it decides which byte value counts as
// erased.
void WalkFiles(std::span<const uint8_t> Bytes, size_t Start, size_t Limit, VolumeInfo &V) {
  const uint8_t Erased = V.ErasePolarity ? 0xFF : 0x00;
  size_t P = Start;
  // Stays at Limit, meaning no free space, when the files reach the end of the volume.
  V.FreeSpace = Limit;
  while (P < Limit) {
    const size_t Left = Limit - P;
    // A header's worth of erased bytes marks the start of free space; so does a remainder too
    // short for any header. All of the rest must then be erased, and the first byte that is not is
    // reported.
    if (Left < kFileHeaderSize || AllBytes(Bytes.subspan(P, kFileHeaderSize), Erased)) {
      V.FreeSpace = P;
      const std::span<const uint8_t> Rest = Bytes.subspan(P, Left);
      const auto Written = std::find_if(Rest.begin(), Rest.end(), [Erased](uint8_t B) { return B != Erased; });
      if (Written != Rest.end()) {
        V.Findings.push_back({P + static_cast<size_t>(Written - Rest.begin()), "free space after the last file is not erased"});
      }
      return;
    }
    std::optional<FileInfo> F = ReadFileAt(Bytes, P, Limit, V.ErasePolarity, true, V.Findings);
    // Without a usable size the next file cannot be found, so the walk ends and FreeSpace marks
    // where reading stopped.
    if (!F) {
      V.FreeSpace = P;
      return;
    }
    V.Files.push_back(std::move(*F));
    const size_t End = P + V.Files.back().Size;
    if (End >= Limit) return;
    // The gap up to the next 8-byte boundary belongs to no file: one ending at 0x65 is followed by
    // one at 0x68.
    P = AlignUp(End, kFileAlignment);
  }
}

// Checks that need the volume's own fields or all files together, so it runs after WalkFiles has
// filled V.Files.
void CheckFiles(VolumeInfo &V) {
  std::set<std::vector<uint8_t>> Names;
  const bool Ffs3 = SameGuid(V.FileSystem, kFfs3FileSystemGuid);
  for (const FileInfo &F : V.Files) {
    const std::string Name = "file " + GuidText(F.Name);
    // Pad files only fill gaps and a volume may hold several, so their names are not compared.
    if (F.Type != kFileTypePad) {
      // The name is copied as bytes because the set needs an ordering, which a vector of bytes
      // provides.
      const auto *G = reinterpret_cast<const uint8_t *>(&F.Name);
      if (!Names.insert(std::vector<uint8_t>(G, G + sizeof(EFI_GUID))).second) V.Findings.push_back({F.Offset, Name + ": a second file of that name"});
    }
    if ((F.Attributes & kFfsAttribLargeFile) != 0 && !Ffs3) V.Findings.push_back({F.Offset, Name + ": a large file in an FFS2 volume"});
    // Files are aligned relative to the start of the volume, so a stronger demand than the
    // volume's own alignment need not hold once the volume is placed. The weak-alignment attribute
    // lifts this rule.
    if (F.DataAlignment > V.Alignment && (V.Attributes & kFvbWeakAlignment) == 0) {
      V.Findings.push_back({F.Offset, Name + ": asks for " + std::to_string(F.DataAlignment) + "-byte alignment, the volume only has " +
                                          std::to_string(V.Alignment)});
    }
  }
}

}  // namespace

// Returns the first match, or null. The pointer refers into Sections and is valid only while that
// vector is neither changed nor destroyed.
const SectionInfo *FileInfo::FindSection(uint8_t Wanted) const {
  for (const SectionInfo &S : Sections) {
    if (S.Type == Wanted) return &S;
  }
  return nullptr;
}

const FileInfo *VolumeInfo::FindFile(const EFI_GUID &Wanted) const {
  for (const FileInfo &F : Files) {
    // Pad files are passed over, as in the duplicate check, so a lookup cannot end at filler.
    if (F.Type != kFileTypePad && SameGuid(F.Name, Wanted)) return &F;
  }
  return nullptr;
}

VolumeInfo ReadVolume(std::span<const uint8_t> Bytes) {
  VolumeInfo V;
  // Covers all the fixed fields read below, the last being the revision byte at 0x37.
  if (Bytes.size() < kFvBlockMapOffset) {
    V.Findings.push_back({0, std::to_string(Bytes.size()) + " bytes, too few for a volume header"});
    return V;
  }
  if (U32(Bytes, kFvSignatureOffset) != kFvSignature) {
    V.Findings.push_back({kFvSignatureOffset, "no _FVH signature: not a firmware volume"});
    return V;
  }
  V.IsVolume = true;
  V.FileSystem = Guid(Bytes, kFvFileSystemGuidOffset);
  V.FvLength = U64(Bytes, kFvLengthOffset);
  V.Attributes = U32(Bytes, kFvAttributesOffset);
  V.HeaderLength = U16(Bytes, kFvHeaderLengthOffset);
  V.Checksum = U16(Bytes, kFvChecksumOffset);
  V.ExtHeaderOffset = U16(Bytes, kFvExtHeaderOffsetOffset);
  V.Revision = Bytes[kFvRevisionOffset];
  V.ErasePolarity = (V.Attributes & kFvbErasePolarity) != 0;
  // The 5-bit field is an exponent: 4 means 16 bytes, and the largest, 31, still fits the unsigned
  // shift.
  V.Alignment = 1u << ((V.Attributes & kFvbAlignmentMask) >> kFvbAlignmentShift);
  V.KnownFileSystem = SameGuid(V.FileSystem, kFfs2FileSystemGuid) || SameGuid(V.FileSystem, kFfs3FileSystemGuid);

  if (V.Revision != kFvRevision) V.Findings.push_back({kFvRevisionOffset, "revision " + std::to_string(V.Revision) + ", not 2"});
  // Guards the checksum and block map reads that follow, both of which trust HeaderLength as their
  // bound.
  if (V.HeaderLength < kFvHeaderSize || V.HeaderLength % 2 != 0 || V.HeaderLength > Bytes.size()) {
    V.Findings.push_back({kFvHeaderLengthOffset, "header length " + HexText(V.HeaderLength) + " cannot hold a header with its block map in " +
                                                     HexText(Bytes.size()) + " bytes"});
    return V;
  }
  V.ChecksumOk = HeaderSumsToZero(Bytes, V.HeaderLength);
  if (!V.ChecksumOk) V.Findings.push_back({kFvChecksumOffset, "header checksum " + HexText(V.Checksum) + " is wrong"});
  ReadBlockMap(Bytes, V);
  if (V.FvLength > Bytes.size()) {
    V.Findings.push_back({kFvLengthOffset, "the volume says " + HexText(V.FvLength) + " bytes, " + HexText(Bytes.size()) + " are there"});
  } else if (V.FvLength < Bytes.size()) {
    V.Findings.push_back({static_cast<size_t>(V.FvLength), HexText(Bytes.size() - V.FvLength) + " bytes after the end of the volume"});
  }
  // Whichever is smaller bounds the rest, so a truncated volume is still read as far as its bytes
  // go, and bytes after its end are not taken for files. The minimum is taken in 64 bits, before
  // the cast.
  const size_t Limit = static_cast<size_t>(std::min<uint64_t>(V.FvLength, Bytes.size()));
  if (Limit < V.HeaderLength) {
    V.Findings.push_back({kFvLengthOffset, "the volume is shorter than its header"});
    return V;
  }
  if (!V.KnownFileSystem) {
    V.Findings.push_back({kFvFileSystemGuidOffset, "file system " + GuidText(V.FileSystem) + " is not FFS2 or FFS3: files not read"});
    return V;
  }
  std::optional<size_t> FilesAt = AlignUp(V.HeaderLength, kFileAlignment);
  if (V.ExtHeaderOffset != 0) FilesAt = ReadExtendedHeader(Bytes, Limit, V);
  if (!FilesAt) return V;
  // Rounding up to 8 can step past the end of a volume whose length is no multiple of 8, hence the
  // minimum.
  WalkFiles(Bytes, std::min(*FilesAt, Limit), Limit, V);
  CheckFiles(V);
  return V;
}

// Reads a file outside any volume, so the caller must supply the polarity its state byte was
// written for. When the header or size is unusable, File keeps its default value and Findings say
// why.
FileRead ReadFfsFile(std::span<const uint8_t> Bytes, bool ErasePolarity) {
  FileRead Out;
  std::optional<FileInfo> F = ReadFileAt(Bytes, 0, Bytes.size(), ErasePolarity, false, Out.Findings);
  if (!F) return Out;
  Out.File = std::move(*F);
  if (Out.File.Size != Bytes.size()) {
    Out.Findings.push_back({Out.File.Size, HexText(Bytes.size() - Out.File.Size) + " bytes after the end of the file"});
  }
  return Out;
}

// Reads a few header fields after checking the two signatures and the optional header's magic. An
// empty result means that these bytes do not form such an image.
std::optional<PeSummary> ReadPeSummary(std::span<const uint8_t> Image) {
  constexpr size_t kNewHeaderPointer = 0x3C, kOptionalHeader = 24, kSubsystem = 68;
  if (Image.size() < kNewHeaderPointer + 4 || U16(Image, 0) != 0x5A4D) return std::nullopt;  // "MZ"
  const uint32_t Pe = U32(Image, kNewHeaderPointer);
  // The subsystem field is the furthest one read, so 24 + 68 + 2 = 94 bytes from the PE signature
  // cover every access below.
  if (Pe > Image.size() || Image.size() - Pe < kOptionalHeader + kSubsystem + 2) return std::nullopt;
  if (U32(Image, Pe) != 0x00004550) return std::nullopt;  // "PE\0\0"
  const uint16_t Magic = U16(Image, Pe + kOptionalHeader);
  // PE32 and PE32+ are accepted alike, because the three optional-header fields read below have
  // the same offsets in both.
  if (Magic != 0x10B && Magic != 0x20B) return std::nullopt;
  PeSummary S;
  S.Machine = U16(Image, Pe + 4);
  S.SectionAlignment = U32(Image, Pe + kOptionalHeader + 32);
  S.SizeOfImage = U32(Image, Pe + kOptionalHeader + 56);
  S.Subsystem = U16(Image, Pe + kOptionalHeader + kSubsystem);
  return S;
}

}  // namespace firmware_volume
