#include "host/flash_image/image_edit.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "host/firmware_volume/ffs_format.h"
#include "host/firmware_volume/volume_writer.h"
#include "host/json/hex_text.h"

namespace flash_image {
namespace {

using jsonvalues::HexText;
using Bytes = std::vector<uint8_t>;

constexpr size_t kCompressionFieldsSize = 5;               // UncompressedLength, CompressionType

size_t AlignUp(size_t V, size_t A) { return (V + A - 1) / A * A; }
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(A)) == 0; }
void Put(Bytes &B, size_t At, uint64_t V, size_t N) {
  for (size_t I = 0; I < N; ++I) B.at(At + I) = static_cast<uint8_t>(V >> (8 * I));
}
uint8_t ByteSum(std::span<const uint8_t> B) {
  uint8_t Sum = 0;
  for (uint8_t X : B) Sum = static_cast<uint8_t>(Sum + X);
  return Sum;
}

std::string VolumeLabel(const VolumeNode &V) {
  std::string Text = V.Info.Name ? "volume " + fv::GuidText(*V.Info.Name) + " (at " : "the unnamed volume (at ";
  return Text + HexText(V.At) + (V.Where.empty() ? "" : " in " + V.Where) + ")";
}
std::string FileLabel(const fv::FileInfo &F) { return "file " + fv::GuidText(F.Name); }

// A section of Type whose body is Fields and then Data, with the header its size needs.
// FixData: a GUID-defined section's DataOffset, written at Fields' offset 16, counts the header.
Bytes SectionWith(uint8_t Type, std::span<const uint8_t> Fields, std::span<const uint8_t> Data, bool GuidDefined) {
  const size_t Body = Fields.size() + Data.size();
  const bool Large = fv::kSectionHeaderSize + Body >= fv::kMaxSmallFileSize;
  const size_t Header = Large ? fv::kLargeSectionHeaderSize : fv::kSectionHeaderSize;
  if (Header + Body > 0xFFFFFFFFull) throw EditRefused("a section would reach 4 GiB");
  Bytes S(Header);
  Put(S, 0, Large ? fv::kMaxSmallFileSize : Header + Body, 3);
  S[3] = Type;
  if (Large) Put(S, fv::kSectionHeaderSize, Header + Body, 4);
  S.insert(S.end(), Fields.begin(), Fields.end());
  if (GuidDefined) Put(S, Header + sizeof(EFI_GUID), Header + Fields.size(), 2);
  S.insert(S.end(), Data.begin(), Data.end());
  return S;
}

// The sections a stream's rewrite may move: their contents care only for the stream's 4-byte
// alignment. Images, volumes, raw data and encapsulations may hold what must stay aligned.
bool Movable(uint8_t Type) {
  return Type == fv::kSectionUserInterface || Type == fv::kSectionVersion || Type == fv::kSectionDxeDepex ||
         Type == fv::kSectionPeiDepex || Type == fv::kSectionMmDepex;
}

struct StreamEntry {
  size_t Offset;  // from the stream's start
  size_t Size;
  uint8_t Type;
};

// Stream with its section Index replaced by Section; the sections after it follow at the next
// 4-byte boundary, which only those that may move allow.
Bytes StreamWith(std::span<const uint8_t> Stream, const std::vector<StreamEntry> &Entries, size_t Index, const Bytes &Section,
                 const std::string &Where) {
  const StreamEntry &Old = Entries[Index];
  Bytes Out(Stream.begin(), Stream.begin() + static_cast<std::ptrdiff_t>(Old.Offset));
  Out.insert(Out.end(), Section.begin(), Section.end());
  const size_t RestAt = std::min(AlignUp(Old.Offset + Old.Size, fv::kSectionAlignment), Stream.size());
  if (RestAt == Stream.size()) return Out;
  Out.resize(AlignUp(Out.size(), fv::kSectionAlignment), 0);
  if (Out.size() != RestAt) {
    for (size_t K = Index + 1; K < Entries.size(); ++K) {
      if (!Movable(Entries[K].Type)) {
        throw EditRefused("the " + fv::SectionTypeName(Entries[K].Type) + " after the rewritten section in " + Where +
                          " would have to move, and mkffs moves no section that may need its alignment");
      }
    }
  }
  Out.insert(Out.end(), Stream.begin() + static_cast<std::ptrdiff_t>(RestAt), Stream.end());
  return Out;
}

// File with new Data: the size, the header checksum and, when the file has one, the data
// checksum made to fit; the state stays as it was.
Bytes FileWithData(std::span<const uint8_t> File, const fv::FileInfo &F, const Bytes &Data) {
  const size_t Size = F.HeaderSize + Data.size();
  Bytes Out(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(F.HeaderSize));
  if (F.HeaderSize == fv::kLargeFileHeaderSize) {
    Put(Out, fv::kFileHeaderSize, Size, 8);
  } else if (Size > fv::kMaxSmallFileSize) {
    throw EditRefused(FileLabel(F) + " would be " + std::to_string(Size) + " bytes, more than a file of its header can be");
  } else {
    Put(Out, fv::kFileSizeOffset, Size, 3);
  }
  // The header checksum counts the data checksum and the state as zero.
  const uint8_t State = Out[fv::kFileStateOffset];
  Out[fv::kFileHeaderChecksumOffset] = 0;
  Out[fv::kFileDataChecksumOffset] = 0;
  Out[fv::kFileStateOffset] = 0;
  Out[fv::kFileHeaderChecksumOffset] = static_cast<uint8_t>(0x100 - ByteSum(Out));
  Out[fv::kFileDataChecksumOffset] =
      (F.Attributes & fv::kFfsAttribChecksum) != 0 ? static_cast<uint8_t>(0x100 - ByteSum(Data)) : F.DataChecksum;
  Out[fv::kFileStateOffset] = State;
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

Bytes PadFile(size_t Size, bool ErasePolarity) {
  if (Size > fv::kMaxSmallFileSize) throw EditRefused("a pad file of " + std::to_string(Size) + " bytes would be needed, more than 16 MiB");
  fv::FileHeaderFields Pad;
  Pad.Type = fv::kFileTypePad;
  Pad.ErasePolarity = ErasePolarity;
  return fv::FfsFile(Pad, Bytes(Size - fv::kFileHeaderSize, ErasePolarity ? 0xFF : 0x00));
}

// Volume (its bytes) with the span [From, To) rewritten as Fill followed by filler up to To: a
// pad file up to NextFile when one follows, erased space otherwise.
void Refill(Bytes &Volume, const VolumeNode &V, size_t From, const Bytes &Fill, std::optional<size_t> NextFile, size_t To) {
  const uint8_t Erased = V.Info.ErasePolarity ? 0xFF : 0x00;
  std::fill(Volume.begin() + static_cast<std::ptrdiff_t>(From), Volume.begin() + static_cast<std::ptrdiff_t>(To), Erased);
  std::copy(Fill.begin(), Fill.end(), Volume.begin() + static_cast<std::ptrdiff_t>(From));
  if (!NextFile) return;
  const size_t PadAt = AlignUp(From + Fill.size(), fv::kFileAlignment);
  if (PadAt == *NextFile) return;
  const Bytes Pad = PadFile(*NextFile - PadAt, V.Info.ErasePolarity);
  std::copy(Pad.begin(), Pad.end(), Volume.begin() + static_cast<std::ptrdiff_t>(PadAt));
}

// The first file after Index that is not a pad file, if any.
std::optional<size_t> NextFixedFile(const fv::VolumeInfo &V, size_t Index) {
  for (size_t K = Index + 1; K < V.Files.size(); ++K) {
    if (V.Files[K].Type != fv::kFileTypePad) return V.Files[K].Offset;
  }
  return std::nullopt;
}

// V with file Index replaced by File, which keeps its offset: the pad files after it give way
// and a new one fills the gap to the next file, or the erased space takes what the file gains.
Bytes VolumeWithFile(const VolumeNode &V, size_t Index, const Bytes &File) {
  const fv::FileInfo &F = V.Info.Files[Index];
  const std::optional<size_t> Next = NextFixedFile(V.Info, Index);
  const size_t NewEnd = F.Offset + File.size();
  const size_t Limit = Next ? *Next : static_cast<size_t>(V.Info.FvLength);
  if (NewEnd > Limit) {
    throw EditRefused(Next ? FileLabel(F) + " grows to " + std::to_string(File.size()) + " bytes and would overrun the file at " +
                                 HexText(V.At + *Next) + " in " + VolumeLabel(V) + ": mkffs moves no file"
                           : FileLabel(F) + " grows to " + std::to_string(File.size()) + " bytes, " +
                                 std::to_string(NewEnd - Limit) + " more than " + VolumeLabel(V) +
                                 " has room for: the image would grow past its size");
  }
  if (Next && *Next != AlignUp(NewEnd, fv::kFileAlignment) && *Next - AlignUp(NewEnd, fv::kFileAlignment) < fv::kFileHeaderSize) {
    throw EditRefused(FileLabel(F) + " at its new size leaves " + std::to_string(*Next - AlignUp(NewEnd, fv::kFileAlignment)) +
                      " bytes before the next file in " + VolumeLabel(V) + ", too few for a pad file");
  }
  Bytes Out(V.Bytes.begin(), V.Bytes.end());
  const size_t OldEnd = Next ? *Next : std::max<size_t>(V.Info.FreeSpace, F.Offset + F.Size);
  Refill(Out, V, F.Offset, File, Next, std::max(OldEnd, NewEnd));
  return Out;
}

std::vector<StreamEntry> Entries(const std::vector<SectionNode> &Sections, size_t StreamAt) {
  std::vector<StreamEntry> Out;
  for (const SectionNode &S : Sections) Out.push_back({S.At - StreamAt, S.Info.Size, S.Info.Type});
  return Out;
}

// Rebuilds what encloses Target once Target's new bytes are known: every volume and section on
// the way gets its new contents, sizes and checksums; everything else is left as it is.
class Rewriter {
 public:
  Rewriter(const VolumeNode *Target, Bytes NewTarget, std::vector<std::string> &Changes)
      : mTarget(Target), mNewTarget(std::move(NewTarget)), mChanges(Changes) {}

  std::optional<Bytes> Volume(const VolumeNode &V) {
    if (&V == mTarget) return mNewTarget;
    for (size_t I = 0; I < V.FileSections.size(); ++I) {
      for (size_t J = 0; J < V.FileSections[I].size(); ++J) {
        std::optional<Bytes> Section = this->Section(V.FileSections[I][J]);
        if (!Section) continue;
        const fv::FileInfo &F = V.Info.Files[I];
        const size_t DataAt = F.Offset + F.HeaderSize;
        const Bytes Data = StreamWith(F.Data, Entries(V.FileSections[I], V.At + DataAt), J, *Section, FileLabel(F));
        const Bytes File = FileWithData(V.Bytes.subspan(F.Offset, F.Size), F, Data);
        mChanges.push_back(FileLabel(F) + " at " + HexText(V.At + F.Offset) + " in " + VolumeLabel(V) + ": " +
                           std::to_string(F.Size) + " -> " + std::to_string(File.size()) + " bytes, header checksum " +
                           HexText(F.HeaderChecksum) + " -> " + HexText(File[fv::kFileHeaderChecksumOffset]) +
                           ((F.Attributes & fv::kFfsAttribChecksum) != 0
                                ? ", data checksum " + HexText(F.DataChecksum) + " -> " + HexText(File[fv::kFileDataChecksumOffset])
                                : std::string()));
        Bytes Out = VolumeWithFile(V, I, File);
        const fv::VolumeInfo After = fv::ReadVolume(Out);
        mChanges.push_back(VolumeLabel(V) + ": free space " + std::to_string(V.Info.FvLength - V.Info.FreeSpace) + " -> " +
                           std::to_string(After.FvLength - After.FreeSpace) + " bytes");
        return Out;
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<Bytes> Section(const SectionNode &S) {
    switch (S.Content) {
      case SectionContent::Volume: {
        std::optional<Bytes> Inner = Volume(S.Volume.front());
        if (!Inner) return std::nullopt;
        return SectionWith(S.Info.Type, {}, *Inner, false);
      }
      case SectionContent::Sections:
        for (size_t K = 0; K < S.Children.size(); ++K) {
          std::optional<Bytes> Child = Section(S.Children[K]);
          if (!Child) continue;
          const Bytes Stream = StreamWith(S.Stream, Entries(S.Children, S.StreamAt), K, *Child,
                                          "the " + fv::SectionTypeName(S.Info.Type) + " at " + HexText(S.At));
          return Encapsulate(S, Stream);
        }
        return std::nullopt;
      default: return std::nullopt;
    }
  }

  // S again around a new section stream.
  Bytes Encapsulate(const SectionNode &S, const Bytes &Stream) {
    if (S.CompressionType) {
      Bytes Fields(kCompressionFieldsSize, 0);
      Put(Fields, 0, Stream.size(), 4);
      Fields[4] = kNotCompressed;
      return SectionWith(S.Info.Type, Fields, Stream, false);
    }
    if (!S.IsLzma()) {
      throw EditRefused("the volume lies inside the GUID-defined section at " + HexText(S.At) + " (" + fv::GuidText(*S.Guid) +
                        "), whose guard over its data mkffs cannot renew");
    }
    // The definition fields and whatever the definition keeps before the data, then the data.
    const size_t H = S.Info.HeaderSize;
    const Bytes Fields(S.Bytes.begin() + static_cast<std::ptrdiff_t>(H), S.Bytes.begin() + S.DataOffset);
    const Bytes Data = EncodeLzmaAlone(Stream, *S.Lzma);
    const LzmaDecoded Check = DecodeLzmaAlone(Data, Stream.size());
    if (!Check.Bytes || *Check.Bytes != Stream) throw EditRefused("the LZMA data compressed for the " + S.StreamWhere + " does not decode back");
    mChanges.push_back(S.StreamWhere + ": " +
                       std::to_string(S.Bytes.size() - S.DataOffset) + " -> " + std::to_string(Data.size()) +
                       " bytes compressed, " + std::to_string(S.Decoded->size()) + " -> " + std::to_string(Stream.size()) +
                       " bytes decompressed");
    return SectionWith(S.Info.Type, Fields, Data, true);
  }

  const VolumeNode *mTarget;
  Bytes mNewTarget;
  std::vector<std::string> &mChanges;
};

// The volumes and sections from V down to Target, Target included; empty when V does not hold it.
struct Path {
  std::vector<const VolumeNode *> Volumes;
  std::vector<const SectionNode *> Sections;
};

bool FindPath(const VolumeNode &V, const VolumeNode *Target, Path &P);

bool FindPathInSection(const SectionNode &S, const VolumeNode *Target, Path &P) {
  P.Sections.push_back(&S);
  for (const VolumeNode &Inner : S.Volume) {
    if (FindPath(Inner, Target, P)) return true;
  }
  for (const SectionNode &C : S.Children) {
    if (FindPathInSection(C, Target, P)) return true;
  }
  P.Sections.pop_back();
  return false;
}

bool FindPath(const VolumeNode &V, const VolumeNode *Target, Path &P) {
  P.Volumes.push_back(&V);
  if (&V == Target) return true;
  for (const std::vector<SectionNode> &File : V.FileSections) {
    for (const SectionNode &S : File) {
      if (FindPathInSection(S, Target, P)) return true;
    }
  }
  P.Volumes.pop_back();
  return false;
}

// Only what reads without a fault is rewritten: the volumes and the encapsulations from the top
// of the image down to the target. Checked before anything is compressed.
void RequireSoundPath(const ImageTree &T, const VolumeNode *Target) {
  Path P;
  for (const VolumeNode &V : T.Volumes) {
    if (FindPath(V, Target, P)) break;
  }
  for (const VolumeNode *V : P.Volumes) {
    if (V->Info.Findings.empty()) continue;
    throw EditRefused(VolumeLabel(*V) + " has " + std::to_string(V->Info.Findings.size()) +
                      " findings (mkffs inspect shows them): mkffs rewrites only sound volumes, the first: " +
                      V->Info.Findings.front().Text);
  }
  for (const SectionNode *S : P.Sections) {
    if (S->Findings.empty()) continue;
    throw EditRefused("the " + fv::SectionTypeName(S->Info.Type) + " at " + HexText(S->At) + " around the volume has a finding: " +
                      S->Findings.front().Text);
  }
}

std::optional<Bytes> RewriteImage(const ImageTree &T, const VolumeNode *Target, Bytes NewTarget,
                                  std::vector<std::string> &Changes) {
  Rewriter R(Target, std::move(NewTarget), Changes);
  for (const VolumeNode &V : T.Volumes) {
    std::optional<Bytes> Volume = R.Volume(V);
    if (!Volume) continue;
    Bytes Image = *T.Bytes;
    std::copy(Volume->begin(), Volume->end(), Image.begin() + static_cast<std::ptrdiff_t>(V.At));
    return Image;
  }
  return std::nullopt;
}

size_t IndexOf(const std::vector<const VolumeNode *> &All, const VolumeNode *V) {
  return static_cast<size_t>(std::find(All.begin(), All.end(), V) - All.begin());
}

std::vector<EFI_GUID> FileNames(const fv::VolumeInfo &V) {
  std::vector<EFI_GUID> Names;
  for (const fv::FileInfo &F : V.Files) {
    if (F.Type != fv::kFileTypePad) Names.push_back(F.Name);
  }
  return Names;
}

std::multiset<std::string> FindingTexts(const ImageTree &T) {
  std::multiset<std::string> Out;
  for (const TreeFinding &F : T.Findings) Out.insert(F.Where + ": " + F.Text);
  return Out;
}

// Reads Image back: the volume at TargetIndex (of AllVolumes) must list Expected, other than its
// pad files, and no finding may be new.
void CheckResult(const ImageTree &Before, const Bytes &Image, size_t TargetIndex, const std::vector<EFI_GUID> &Expected,
                 const Limits &L) {
  const ImageTree After = ReadImage(Image, L);
  const std::multiset<std::string> Old = FindingTexts(Before);
  for (const TreeFinding &F : After.Findings) {
    if (Old.count(F.Where + ": " + F.Text) == 0) {
      throw EditRefused("the rewritten image reads back with a new finding at " + HexText(F.Offset) +
                        (F.Where.empty() ? "" : " in " + F.Where) + ": " + F.Text);
    }
  }
  const std::vector<const VolumeNode *> All = AllVolumes(After);
  if (TargetIndex >= All.size()) throw EditRefused("the rewritten image reads back without the target volume");
  const std::vector<EFI_GUID> Listed = FileNames(All[TargetIndex]->Info);
  const bool Same = Listed.size() == Expected.size() &&
                    std::equal(Listed.begin(), Listed.end(), Expected.begin(), [](const EFI_GUID &A, const EFI_GUID &B) { return SameGuid(A, B); });
  if (!Same) {
    throw EditRefused("the rewritten " + VolumeLabel(*All[TargetIndex]) + " reads back with " + std::to_string(Listed.size()) +
                      " files, not the " + std::to_string(Expected.size()) + " expected");
  }
}

const VolumeNode &ChooseTarget(const ImageTree &T, std::optional<EFI_GUID> Into) {
  std::vector<const VolumeNode *> Found;
  for (const VolumeNode *V : AllVolumes(T)) {
    if (Into ? V->Info.Name && SameGuid(*V->Info.Name, *Into)
             : std::any_of(V->Info.Files.begin(), V->Info.Files.end(), [](const fv::FileInfo &F) { return F.Type == fv::kFileTypeDriver; })) {
      Found.push_back(V);
    }
  }
  if (Found.size() == 1) return *Found.front();
  size_t Unopened = 0;
  std::function<void(const SectionNode &)> Count = [&](const SectionNode &S) {
    Unopened += S.Content == SectionContent::Opaque ? 1 : 0;
    for (const SectionNode &C : S.Children) Count(C);
  };
  for (const VolumeNode *V : AllVolumes(T)) {
    for (const std::vector<SectionNode> &File : V->FileSections) std::for_each(File.begin(), File.end(), Count);
  }
  const std::string Hidden =
      Unopened == 0 ? "" : "; " + std::to_string(Unopened) + " sections could not be opened (mkffs inspect says why)";
  if (Found.empty()) {
    throw EditRefused(Into ? "no volume is named " + fv::GuidText(*Into) + Hidden
                           : "no volume holds DXE drivers" + Hidden + "; name the target with --into");
  }
  std::string Names;
  for (const VolumeNode *V : Found) Names += (Names.empty() ? "" : ", ") + VolumeLabel(*V);
  throw EditRefused(std::to_string(Found.size()) + (Into ? " volumes have that name: " : " volumes hold DXE drivers: ") + Names +
                    (Into ? "" : "; name the target with --into"));
}

// The file as it is to be stored in a volume of ErasePolarity: a sound FFS file, its state bits
// written for that polarity.
Bytes FileForVolume(const Bytes &File, const VolumeNode &V, size_t Number) {
  const std::string Which = "FFS file " + std::to_string(Number + 1);
  for (const bool Polarity : {true, false}) {
    const fv::FileRead Read = fv::ReadFfsFile(File, Polarity);
    if (Read.File.Size == 0 || Read.File.State != fv::kFileStateComplete) continue;
    if (!Read.Findings.empty()) throw EditRefused(Which + " (" + FileLabel(Read.File) + ") has a finding: " + Read.Findings.front().Text);
    Bytes Out = File;
    Out[fv::kFileStateOffset] = V.Info.ErasePolarity ? static_cast<uint8_t>(~fv::kFileStateComplete) : fv::kFileStateComplete;
    return Out;
  }
  const fv::FileRead Read = fv::ReadFfsFile(File, true);
  throw EditRefused(Which + " is not a complete FFS file" + (Read.Findings.empty() ? "" : ": " + Read.Findings.front().Text));
}

}  // namespace

EditResult InsertFiles(const ImageTree &T, const std::vector<std::vector<uint8_t>> &Files, std::optional<EFI_GUID> Into,
                       const Limits &L) {
  if (Files.empty()) throw EditRefused("no FFS file to insert");
  const VolumeNode &V = ChooseTarget(T, Into);
  RequireSoundPath(T, &V);
  const bool Ffs3 = SameGuid(V.Info.FileSystem, fv::kFfs3FileSystemGuid);
  EditResult R;
  Bytes Volume(V.Bytes.begin(), V.Bytes.end());
  std::vector<EFI_GUID> Expected = FileNames(V.Info);
  size_t Cursor = V.Info.FreeSpace;
  for (size_t N = 0; N < Files.size(); ++N) {
    const Bytes File = FileForVolume(Files[N], V, N);
    const fv::FileRead Read = fv::ReadFfsFile(File, V.Info.ErasePolarity);
    const fv::FileInfo &F = Read.File;
    for (const VolumeNode *Other : AllVolumes(T)) {
      if (const fv::FileInfo *Same = Other->Info.FindFile(F.Name)) {
        throw EditRefused(FileLabel(F) + " is in the image already, at " + HexText(Other->At + Same->Offset) + " of " +
                          VolumeLabel(*Other));
      }
    }
    if (std::any_of(Expected.begin() + static_cast<std::ptrdiff_t>(FileNames(V.Info).size()), Expected.end(),
                    [&](const EFI_GUID &G) { return SameGuid(G, F.Name); })) {
      throw EditRefused(FileLabel(F) + " is given twice");
    }
    if (F.HeaderSize == fv::kLargeFileHeaderSize && !Ffs3) {
      throw EditRefused(FileLabel(F) + " is a large file, which " + VolumeLabel(V) + " (FFS2) cannot hold");
    }
    const uint32_t Alignment = std::max<uint32_t>(F.DataAlignment, fv::kFileAlignment);
    if (F.DataAlignment > V.Info.Alignment) {
      throw EditRefused(FileLabel(F) + " asks for " + std::to_string(F.DataAlignment) + "-byte alignment, " + VolumeLabel(V) +
                        " is only " + std::to_string(V.Info.Alignment) + "-byte aligned");
    }
    // The first 8-byte boundary from which the data is aligned and a gap, if any, holds a pad
    // file: never erased bytes between files, which end a firmware's walk of the volume.
    size_t At = Cursor;
    while ((At + F.HeaderSize) % Alignment != 0 || (At != Cursor && At - Cursor < fv::kFileHeaderSize)) At += fv::kFileAlignment;
    if (At + File.size() > V.Info.FvLength) {
      throw EditRefused("no room: " + FileLabel(F) + " needs " + std::to_string(At + File.size() - Cursor) + " bytes from " +
                        HexText(V.At + Cursor) + ", " + VolumeLabel(V) + " has " +
                        std::to_string(V.Info.FvLength - std::min<uint64_t>(Cursor, V.Info.FvLength)) + " free");
    }
    std::string How = "right after the last file";
    if (At != Cursor) {
      const Bytes Pad = PadFile(At - Cursor, V.Info.ErasePolarity);
      std::copy(Pad.begin(), Pad.end(), Volume.begin() + static_cast<std::ptrdiff_t>(Cursor));
      How = "after a pad file of " + std::to_string(Pad.size()) + " bytes at " + HexText(V.At + Cursor);
    }
    std::copy(File.begin(), File.end(), Volume.begin() + static_cast<std::ptrdiff_t>(At));
    R.Changes.push_back(FileLabel(F) + " (" + fv::FileTypeName(F.Type) + ", " + std::to_string(File.size()) + " bytes, data " +
                        std::to_string(F.DataAlignment) + "-byte aligned) placed at " + HexText(V.At + At) + " of " +
                        VolumeLabel(V) + ", " + How);
    Expected.push_back(F.Name);
    Cursor = AlignUp(At + File.size(), fv::kFileAlignment);
  }
  const size_t TargetIndex = IndexOf(AllVolumes(T), &V);
  R.Changes.push_back(VolumeLabel(V) + ": free space " + std::to_string(V.Info.FvLength - V.Info.FreeSpace) + " -> " +
                      std::to_string(V.Info.FvLength - std::min<uint64_t>(Cursor, V.Info.FvLength)) + " bytes");
  std::optional<Bytes> Image = RewriteImage(T, &V, std::move(Volume), R.Changes);
  if (!Image) throw EditRefused("the target volume is not in the image");
  CheckResult(T, *Image, TargetIndex, Expected, L);
  R.Image = std::move(*Image);
  return R;
}

EditResult RemoveFile(const ImageTree &T, const EFI_GUID &Name, const Limits &L) {
  const VolumeNode *V = nullptr;
  size_t Index = 0, Count = 0;
  for (const VolumeNode *Each : AllVolumes(T)) {
    for (size_t I = 0; I < Each->Info.Files.size(); ++I) {
      const fv::FileInfo &F = Each->Info.Files[I];
      if (F.Type == fv::kFileTypePad || !SameGuid(F.Name, Name)) continue;
      ++Count;
      V = Each;
      Index = I;
    }
  }
  if (Count == 0) throw EditRefused("no file " + fv::GuidText(Name) + " in the image");
  if (Count > 1) throw EditRefused(std::to_string(Count) + " files are named " + fv::GuidText(Name) + ": mkffs removes only the one file of a name");
  RequireSoundPath(T, V);
  const std::vector<fv::FileInfo> &Files = V->Info.Files;
  // The file and the pad files on either side of it.
  size_t First = Index, Last = Index;
  while (First > 0 && Files[First - 1].Type == fv::kFileTypePad) --First;
  while (Last + 1 < Files.size() && Files[Last + 1].Type == fv::kFileTypePad) ++Last;
  const size_t From = Files[First].Offset;
  const std::optional<size_t> Next = Last + 1 < Files.size() ? std::optional<size_t>(Files[Last + 1].Offset) : std::nullopt;
  const size_t To = Next ? *Next : std::max<size_t>(V->Info.FreeSpace, Files[Last].Offset + Files[Last].Size);
  Bytes Volume(V->Bytes.begin(), V->Bytes.end());
  Refill(Volume, *V, From, {}, Next, To);

  EditResult R;
  R.Changes.push_back(FileLabel(Files[Index]) + " (" + std::to_string(Files[Index].Size) + " bytes) at " +
                      HexText(V->At + Files[Index].Offset) + " taken out of " + VolumeLabel(*V) + ": " +
                      (Next ? "a pad file" : "erased space") + " from " + HexText(V->At + From) + " to " + HexText(V->At + To));
  std::vector<EFI_GUID> Expected;
  for (size_t I = 0; I < Files.size(); ++I) {
    if (Files[I].Type != fv::kFileTypePad && I != Index) Expected.push_back(Files[I].Name);
  }
  const size_t TargetIndex = IndexOf(AllVolumes(T), V);
  std::optional<Bytes> Image = RewriteImage(T, V, std::move(Volume), R.Changes);
  if (!Image) throw EditRefused("the file's volume is not in the image");
  CheckResult(T, *Image, TargetIndex, Expected, L);
  R.Image = std::move(*Image);
  return R;
}

}  // namespace flash_image
