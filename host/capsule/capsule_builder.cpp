#include "host/capsule/capsule_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/firmware_volume/volume_writer.h"

namespace mkcapsule {
namespace {

constexpr EFI_GUID kCapsuleGuid = {0x4A3CA68B, 0x7723, 0x48FB, {0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D}};

constexpr size_t kFvHeaderSize = firmware_volume::kFvHeaderSize;
// 80 bytes up to the public key, then 256 of modulus and 256 of signature: 80 + 256 + 256 = 592.
// The offsets 80 and 336 in BuildCapsule depend on this split.
constexpr size_t kSignedExtensionSize = 592;  // ext header, GUID entry, WIN_CERTIFICATE_UEFI_GUID, cert block
constexpr size_t kPlainExtensionSize = 20;
constexpr size_t kPackageFixedHeader = 220;
constexpr size_t kPackageEntrySize = 20;

// Every buffer the builder grows stays within kMaxCapsuleBytes, whatever offsets and sizes a
// description asks for: a hostile description is refused, not a reason to run out of memory.
void Grow(std::vector<uint8_t> &B, uint64_t Size, uint8_t Fill) {
  // Tested before the cast and the resize, so a refused size allocates nothing. A Size below the
  // current one shortens the buffer, which BuildPackage uses to cut its data.
  if (Size > kMaxCapsuleBytes) {
    throw std::length_error("the capsule would be larger than " + std::to_string(kMaxCapsuleBytes >> 20) + " MiB");
  }
  B.resize(static_cast<size_t>(Size), Fill);
}

// Little-endian, low bytes of V only. at() throws std::out_of_range past the end, so the buffer
// must already be long enough; PutBytes is the writer that grows it.
void Put16(std::vector<uint8_t> &B, size_t At, uint64_t V) {
  for (int I = 0; I < 2; ++I) B.at(At + I) = static_cast<uint8_t>(V >> (8 * I));
}
void Put32(std::vector<uint8_t> &B, size_t At, uint64_t V) {
  for (int I = 0; I < 4; ++I) B.at(At + I) = static_cast<uint8_t>(V >> (8 * I));
}
// Copies the GUID as it lies in memory, which is the UEFI byte order on a little-endian host.
void PutGuid(std::vector<uint8_t> &B, size_t At, const EFI_GUID &G) {
  if (At + 16 > B.size()) throw std::out_of_range("GUID outside the buffer");
  std::memcpy(B.data() + At, &G, 16);
}
void PutBytes(std::vector<uint8_t> &B, size_t At, const uint8_t *Data, size_t Size) {
  // Bytes already there are overwritten, and a gap before At is filled with zeros. A caller that
  // wants 0xFF padding must grow the buffer first, as BuildCapsule does between files.
  if (At + Size > B.size()) Grow(B, static_cast<uint64_t>(At) + Size, 0);
  if (Size != 0) std::memcpy(B.data() + At, Data, Size);
}
// Rounds V up to a multiple of A: 263 with A = 16 gives 278 / 16 * 16 = 272.
size_t Align(size_t V, size_t A) { return (V + A - 1) / A * A; }

struct PackageResult {
  std::vector<uint8_t> Data;
  std::optional<std::pair<size_t, size_t>> BiosImage;  // offset and size within the data
};

// The first pass over the headers reserves room for them and their tables, the second lays out
// names and regions behind that, the third writes the header fields. For PackageCapsule at step 0
// the table takes 220 to 260, the name "Ec" lies at 260, its 4096-byte region at 272, the name
// "Bios" at 4368 and the image at 4384.
PackageResult BuildPackage(const FileLayout &File) {
  PackageResult Out;
  std::vector<uint8_t> &D = Out.Data;
  // Headers and their tables first; names and regions after the last of them.
  struct Placed {
    size_t Table;
  };
  std::vector<Placed> Tables;
  size_t Cursor = 0;
  for (const PackageHeaderLayout &H : File.Headers) {
    const size_t FieldTable = H.EntryTableOffset ? *H.EntryTableOffset : H.Offset + kPackageFixedHeader;
    // A field value below 220 does not move the table: it goes behind its own header while the
    // field keeps the value given. EntryTableOffset 0 with Offset 0x1000 puts the table at 0x10DC.
    const size_t Table = H.TableAt ? *H.TableAt
                         : (FieldTable >= kPackageFixedHeader ? FieldTable : H.Offset + kPackageFixedHeader);
    Tables.push_back({Table});
    Cursor = std::max({Cursor, static_cast<size_t>(H.Offset + std::max<size_t>(kPackageFixedHeader, H.HeaderSize)),
                       Table + H.Entries.size() * kPackageEntrySize});
  }
  if (D.size() < Cursor) Grow(D, Cursor, 0);

  for (size_t HI = 0; HI < File.Headers.size(); ++HI) {
    const PackageHeaderLayout &H = File.Headers[HI];
    for (size_t EI = 0; EI < H.Entries.size(); ++EI) {
      const PackageEntryLayout &E = H.Entries[EI];
      const size_t NameAt = Cursor;
      PutBytes(D, NameAt, reinterpret_cast<const uint8_t *>(E.Name.c_str()), E.Name.size() + 1);
      Cursor = Align(NameAt + E.Name.size() + 1, 16);
      std::vector<uint8_t> Region;
      if (E.Image) {
        Region = BuildImage(*E.Image);
      } else {
        Grow(Region, E.RegionSize, 0xA5);
      }
      const size_t RegionAt = Cursor;
      PutBytes(D, RegionAt, Region.data(), Region.size());
      Cursor = Align(RegionAt + Region.size(), 16);
      // The first entry with exactly this name and a real image is reported; one that holds fill
      // bytes does not count.
      if (E.Name == "Bios" && E.Image && !Out.BiosImage) Out.BiosImage = {{RegionAt, Region.size()}};
      const size_t Entry = Tables[HI].Table + EI * kPackageEntrySize;
      if (D.size() < Entry + kPackageEntrySize) Grow(D, static_cast<uint64_t>(Entry) + kPackageEntrySize, 0);
      // An override alters the entry's field alone; the name and the region stay where they were
      // put.
      Put32(D, Entry + 0, E.Offset ? *E.Offset : RegionAt);
      Put32(D, Entry + 4, E.Size ? *E.Size : Region.size());
      Put32(D, Entry + 16, E.NameOffset ? *E.NameOffset : NameAt);
    }
  }
  if (File.DataSize) {
    // Pads with zeros or cuts. The entries written above keep their values, so after a cut they
    // may point past the end.
    Grow(D, *File.DataSize, 0);
    // A cut through the image leaves no whole image to sign or to find.
    if (Out.BiosImage && Out.BiosImage->first + Out.BiosImage->second > D.size()) Out.BiosImage.reset();
  }
  // The header fields last: TotalSize defaults to the final length.
  for (size_t HI = 0; HI < File.Headers.size(); ++HI) {
    const PackageHeaderLayout &H = File.Headers[HI];
    if (H.Offset + kPackageFixedHeader > D.size()) {
      if (File.DataSize) continue;  // cut off on purpose
      Grow(D, H.Offset + kPackageFixedHeader, 0);
    }
    // Exactly four bytes are written: a shorter signature is padded with zeros, a longer one cut.
    std::vector<uint8_t> Sig(4, 0);
    std::memcpy(Sig.data(), H.Signature.data(), std::min<size_t>(4, H.Signature.size()));
    PutBytes(D, H.Offset, Sig.data(), 4);
    Put32(D, H.Offset + 8, H.HeaderSize);
    // The length is taken after padding or cutting. The lower bound keeps the default above
    // HeaderSize: data cut to 220 bytes with HeaderSize 240 gives 241.
    Put32(D, H.Offset + 14, H.TotalSize ? *H.TotalSize : std::max<uint64_t>(D.size(), H.HeaderSize + 1));
    Put32(D, H.Offset + 20, H.EntryCount ? *H.EntryCount : H.Entries.size());
    Put32(D, H.Offset + 24, H.EntryTableOffset ? *H.EntryTableOffset : H.Offset + kPackageFixedHeader);
  }
  return Out;
}

// A large file's header checksum after its 24-bit Size field was set by hand: the checksum
// counts the data checksum and the state as zero, as the volume writer computes it.
void SetSmallSize(std::vector<uint8_t> &File, uint32_t Size) {
  File.at(20) = static_cast<uint8_t>(Size);
  File.at(21) = static_cast<uint8_t>(Size >> 8);
  File.at(22) = static_cast<uint8_t>(Size >> 16);
  File[16] = 0;
  uint8_t Sum = 0;
  for (size_t I = 0; I < 32; ++I) {
    if (I != 17 && I != 23) Sum = static_cast<uint8_t>(Sum + File[I]);
  }
  File[16] = static_cast<uint8_t>(0x100 - Sum);
}

std::vector<uint8_t> FfsFile(const FileLayout &Layout, const std::vector<uint8_t> &Data, bool ErasePolarity,
                             size_t *HeaderLength) {
  // A file too large for the 24-bit size is written as a large file.
  firmware_volume::FileHeaderFields Header;
  Header.Large = Layout.Large || (!Layout.Size && Data.size() + 24 > 0xFFFFFF);
  *HeaderLength = Header.Large ? 32 : 24;
  Header.Name = Layout.Name ? *Layout.Name
                : Layout.What == FileLayout::Kind::BiosImage ? kBiosImageFileGuid
                : Layout.What == FileLayout::Kind::FlashPackage ? kFlashPackageFileGuid
                : Layout.What == FileLayout::Kind::Pad ? EFI_GUID{}
                                                                : throw std::runtime_error("a raw file needs a name");
  Header.Type = Layout.What == FileLayout::Kind::Pad ? firmware_volume::kFileTypePad : firmware_volume::kFileTypeFreeform;
  Header.Size = Layout.Size;
  Header.ErasePolarity = ErasePolarity;
  Header.State = Layout.State;
  std::vector<uint8_t> File = firmware_volume::FfsFile(Header, Data);
  if (Header.Large && Layout.SmallSize) SetSmallSize(File, *Layout.SmallSize);
  return File;
}

}  // namespace

namespace {

// Megabytes of filler, Count bytes from Seed: each byte the top of the next value of one
// linear congruential sequence. Eight bytes apart, the sequence is again linear
// (X[n+8] = A8 X[n] + C8), so eight independent lanes make the same bytes without a chain of
// dependent multiplications, and the compiler runs them side by side. The address sanitizer
// checks no byte of it (every capsule test fills megabytes this way, and the stores stay inside
// the buffer by construction).
__attribute__((no_sanitize("address"))) void Fill(uint8_t *Bytes, size_t Count, uint32_t Seed) {
  constexpr uint32_t A = 1664525u, C = 1013904223u;
  constexpr size_t kLanes = 8;
  uint32_t A8 = 1, C8 = 0;
  for (size_t K = 0; K < kLanes; ++K) {
    C8 = C8 * A + C;
    A8 *= A;
  }
  uint32_t X = 0x9E3779B9u ^ Seed;
  uint32_t Lane[kLanes];
  for (size_t K = 0; K < kLanes; ++K) Lane[K] = X = X * A + C;
  size_t I = 0;
  for (; I + kLanes <= Count; I += kLanes) {
    for (size_t K = 0; K < kLanes; ++K) {
      Bytes[I + K] = static_cast<uint8_t>(Lane[K] >> 24);
      Lane[K] = Lane[K] * A8 + C8;
    }
  }
  for (size_t K = 0; I < Count; ++I, ++K) Bytes[I] = static_cast<uint8_t>(Lane[K] >> 24);
}

}  // namespace

std::vector<uint8_t> BuildImage(const ImageLayout &Layout) {
  std::vector<uint8_t> Image;
  Grow(Image, Layout.Size, 0);
  if (!Layout.ZeroFill) Fill(Image.data(), Image.size(), Layout.Seed);
  if (Layout.Info && kImageInfoOffset + 26 <= Image.size()) {
    std::fill(Image.begin() + kImageInfoOffset, Image.begin() + kImageInfoOffset + 26, 0);
    Image[kImageInfoOffset + 18] = Layout.Info->VersionHigh;
    Image[kImageInfoOffset + 19] = Layout.Info->VersionLow;
    Image[kImageInfoOffset + 20] = Layout.Info->ReleaseLetter;
    Put32(Image, kImageInfoOffset + 22, Layout.Info->ImageFlags);
  }
  return Image;
}

namespace {

struct BuiltVolume {
  std::vector<uint8_t> Bytes;
  std::optional<std::pair<size_t, size_t>> Image;  // the signed image: offset in the volume, size
  std::optional<Digest> ImageDigest;
  std::optional<Signature> Signed;
};

BuiltVolume BuildVolume(const VolumeLayout &V) {
  BuiltVolume Out;
  const SignatureLayout &S = V.Signature;
  const uint8_t Erased = V.ErasePolarity ? 0xFF : 0x00;

  // The volume: header, extension, files at 8-byte aligned offsets with erased bytes between them.
  std::vector<uint8_t> Fv(std::max<size_t>(kFvHeaderSize, V.HeaderLength), 0);
  const size_t ExtSize = S.Ext == SignatureLayout::Extension::Signed ? kSignedExtensionSize
                         : S.Ext == SignatureLayout::Extension::Plain ? kPlainExtensionSize
                                                                    : 0;
  const size_t ExtAt = S.Ext == SignatureLayout::Extension::None ? 0 : (V.ExtHeaderOffset ? *V.ExtHeaderOffset : Fv.size());
  if (ExtSize != 0 && Fv.size() < ExtAt + ExtSize) Grow(Fv, ExtAt + ExtSize, 0);
  size_t FilesAt = ExtSize != 0 ? Align(ExtAt + (V.ExtHeaderSize ? *V.ExtHeaderSize : ExtSize), 8) : Align(V.HeaderLength, 8);
  if (Fv.size() < FilesAt) Grow(Fv, FilesAt, Erased);

  // The image signed by default is the one the driver should take: the first valid BIOS image
  // file's data, else the "Bios" region of the first valid flash package file. A file marked
  // Signed takes its place.
  std::optional<std::pair<size_t, size_t>> Marked, BiosFileImage, PackageImage;  // within the volume
  size_t At = FilesAt;
  bool AnyLarge = false;
  for (const FileLayout &F : V.Files) {
    std::vector<uint8_t> Data;
    std::optional<std::pair<size_t, size_t>> ImageInData;
    if (F.What == FileLayout::Kind::BiosImage) {
      Data = BuildImage(F.Image);
      ImageInData = {{0, Data.size()}};
    } else if (F.What == FileLayout::Kind::FlashPackage) {
      PackageResult P = BuildPackage(F);
      Data = std::move(P.Data);
      ImageInData = P.BiosImage;
    } else {
      Data = F.Data;
      if (F.What == FileLayout::Kind::Pad && F.DataSize) Grow(Data, *F.DataSize, Erased);
    }
    size_t HeaderLength = 0;
    const std::vector<uint8_t> File = FfsFile(F, Data, V.ErasePolarity, &HeaderLength);
    AnyLarge |= HeaderLength == 32;
    At = Align(At, 8);
    if (Fv.size() < At) Grow(Fv, At, Erased);
    PutBytes(Fv, At, File.data(), File.size());
    if (ImageInData) {
      const std::pair<size_t, size_t> Image = {At + HeaderLength + ImageInData->first, ImageInData->second};
      if (F.Signed && !Marked) Marked = Image;
      if (F.State == kStateValid) {
        auto &Slot = F.What == FileLayout::Kind::BiosImage ? BiosFileImage : PackageImage;
        if (!Slot) Slot = Image;
      }
    }
    At += File.size();
  }
  Out.Image = Marked ? Marked : BiosFileImage ? BiosFileImage : PackageImage;

  firmware_volume::VolumeHeaderFields Header;
  Header.FileSystem = V.FileSystem ? *V.FileSystem : AnyLarge ? kFfs3FileSystemGuid : kFfs2FileSystemGuid;
  Header.FvLength = V.FvLength ? *V.FvLength : Fv.size();
  Header.Attributes = firmware_volume::kDefaultVolumeAttributes | (V.ErasePolarity ? firmware_volume::kFvbErasePolarity : 0) |
                      (4u << firmware_volume::kFvbAlignmentShift);  // 16-byte alignment
  Header.HeaderLength = V.HeaderLength;
  Header.ExtHeaderOffset = static_cast<uint16_t>(ExtSize != 0 ? ExtAt : 0);
  Header.NumBlocks = static_cast<uint32_t>((Fv.size() + 0xFFF) / 0x1000);
  firmware_volume::WriteVolumeHeader(Fv, Header);

  if (Out.Image) Out.ImageDigest = Sha256(Fv.data() + Out.Image->first, Out.Image->second);
  if (ExtSize != 0) {
    Put32(Fv, ExtAt + 16, V.ExtHeaderSize ? *V.ExtHeaderSize : ExtSize);
  }
  if (S.Ext == SignatureLayout::Extension::Signed) {
    const size_t E = ExtAt;
    Put16(Fv, E + 20, kSignedExtensionSize - 20);
    Put16(Fv, E + 22, S.EntryType);
    PutGuid(Fv, E + 24, S.FormatType ? *S.FormatType : kContentsSignedGuid);
    Put32(Fv, E + 40, S.DwLength);
    Put16(Fv, E + 44, S.Revision);
    Put16(Fv, E + 46, S.CertificateType);
    PutGuid(Fv, E + 48, S.CertType ? *S.CertType : kRsa2048Sha256CertGuid);
    PutGuid(Fv, E + 64, kSha256HashGuid);
    if (S.Key) {
      // Without a BIOS image the digest of no bytes is signed, so that the block is still valid.
      const Digest ToSign = S.SignedDigest ? *S.SignedDigest : Out.ImageDigest ? *Out.ImageDigest : Sha256(nullptr, 0);
      const auto Modulus = S.Key->Modulus();
      PutBytes(Fv, E + 80, Modulus.data(), Modulus.size());
      Out.Signed = S.Key->Sign(ToSign);
      PutBytes(Fv, E + 336, Out.Signed->data(), Out.Signed->size());
    }
  }
  Out.Bytes = std::move(Fv);
  return Out;
}

}  // namespace

BuiltCapsule BuildCapsule(const CapsuleLayout &Layout) {
  BuiltCapsule Out;
  BuiltVolume Volume = BuildVolume(Layout.Volume);

  // What follows the header: the volume, further volumes at 8-byte boundaries of the capsule,
  // the trailing bytes.
  std::vector<uint8_t> Body = std::move(Volume.Bytes);
  for (const VolumeLayout &More : Layout.MoreVolumes) {
    const BuiltVolume Next = BuildVolume(More);
    Grow(Body, Align(Layout.HeaderSize + Body.size(), 8) - Layout.HeaderSize, More.ErasePolarity ? 0xFF : 0x00);
    PutBytes(Body, Body.size(), Next.Bytes.data(), Next.Bytes.size());
  }
  PutBytes(Body, Body.size(), Layout.Trailing.data(), Layout.Trailing.size());

  // The capsule header; a HeaderSize below the header's own 28 bytes keeps what fits.
  std::vector<uint8_t> &C = Out.Bytes;
  C.assign(std::max<size_t>(Layout.HeaderSize, 28), 0);
  PutGuid(C, 0, kCapsuleGuid);
  Put32(C, 16, Layout.HeaderSize);
  Put32(C, 20, 0x00050000);  // persist across reset, initiate reset
  Put32(C, 24, Layout.HeaderSize + Body.size());
  C.resize(Layout.HeaderSize);
  Grow(C, C.size() + Body.size(), 0);
  std::copy(Body.begin(), Body.end(), C.begin() + Layout.HeaderSize);
  Out.VolumeOffset = Layout.HeaderSize;
  if (Volume.Image) {
    Out.ImageOffset = Layout.HeaderSize + Volume.Image->first;
    Out.ImageSize = Volume.Image->second;
  }
  Out.ImageDigest = Volume.ImageDigest;
  Out.Signed = Volume.Signed;
  return Out;
}

CapsuleLayout BiosFileCapsule(const ImageInfo &Info, std::optional<RsaKey> Key) {
  CapsuleLayout Layout;
  Layout.Volume.Signature.Key = std::move(Key);
  FileLayout File;
  File.What = FileLayout::Kind::BiosImage;
  File.Image.Info = Info;
  Layout.Volume.Files.push_back(File);
  return Layout;
}

CapsuleLayout PackageCapsule(const ImageInfo &Info, std::optional<RsaKey> Key, uint32_t Step) {
  CapsuleLayout Layout;
  Layout.Volume.Signature.Key = std::move(Key);
  FileLayout File;
  File.What = FileLayout::Kind::FlashPackage;
  PackageHeaderLayout Header;
  Header.Offset = static_cast<uint64_t>(Step) * 0x1000;
  PackageEntryLayout Bios;
  Bios.Image = ImageLayout{};
  Bios.Image->Info = Info;
  Header.Entries = {Bios};
  File.Headers.push_back(Header);
  Layout.Volume.Files.push_back(File);
  return Layout;
}

}  // namespace mkcapsule
