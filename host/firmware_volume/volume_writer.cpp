/*
 * Builds volumes in memory from the inside out: sections are appended to a stream, the stream
 * becomes the data of a file, and finished files are laid out in a volume. Numbers are stored
 * little-endian through the small Put helpers, which write into bytes that must already exist.
 * Each checksum is computed after the fields it covers, with its own field still zero, so the
 * order of the writes matters. The volume header comes last, because its length and alignment are
 * known only once the files are placed.
 */
#include "host/firmware_volume/volume_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace firmware_volume {
namespace {

// Lowest byte first: 0x1234 is stored as 34 12. Bits above the field's width are dropped, and at()
// throws if the field reaches past the buffer.
void Put16(std::vector<uint8_t> &B, size_t At, uint64_t V) {
  for (size_t I = 0; I < 2; ++I) B.at(At + I) = static_cast<uint8_t>(V >> (8 * I));
}
void Put24(std::vector<uint8_t> &B, size_t At, uint64_t V) {
  for (size_t I = 0; I < 3; ++I) B.at(At + I) = static_cast<uint8_t>(V >> (8 * I));
}
void Put32(std::vector<uint8_t> &B, size_t At, uint64_t V) {
  for (size_t I = 0; I < 4; ++I) B.at(At + I) = static_cast<uint8_t>(V >> (8 * I));
}
void Put64(std::vector<uint8_t> &B, size_t At, uint64_t V) {
  for (size_t I = 0; I < 8; ++I) B.at(At + I) = static_cast<uint8_t>(V >> (8 * I));
}
// memcpy does no bounds check, so the range is tested first to fail the same way as the Put
// helpers.
void PutGuid(std::vector<uint8_t> &B, size_t At, const EFI_GUID &G) {
  if (At + sizeof(EFI_GUID) > B.size()) throw std::out_of_range("GUID outside the buffer");
  std::memcpy(B.data() + At, &G, sizeof(EFI_GUID));
}
// Works for any nonzero A, not just powers of two: AlignUp(0x5C, 8) is 0x60, and a multiple of A
// stays as it is.
size_t AlignUp(size_t V, size_t A) { return (V + A - 1) / A * A; }

// The sum wraps modulo 256. Callers store 0x100 minus it: bytes 01 02 03 sum to 6, so the checksum
// is 0xFA and the total wraps to zero.
uint8_t ByteSum(std::span<const uint8_t> Bytes) {
  uint8_t Sum = 0;
  for (uint8_t B : Bytes) Sum = static_cast<uint8_t>(Sum + B);
  return Sum;
}

// The two zero bytes at the end are the string's terminator, written for an empty string too.
void AppendUcs2(std::vector<uint8_t> &Out, const std::u16string &Text) {
  for (char16_t C : Text) {
    Out.push_back(static_cast<uint8_t>(C));
    Out.push_back(static_cast<uint8_t>(C >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
}

// Exact for powers of two, such as 3 for 8; the volume header stores its alignment as this
// exponent.
unsigned Log2(uint32_t PowerOfTwo) {
  unsigned N = 0;
  while ((1u << N) < PowerOfTwo) ++N;
  return N;
}

}  // namespace

// The checksum field must hold zero when this runs, or its old value is counted in. The words are
// read little-endian, and an odd byte at the end is left out.
uint16_t VolumeHeaderChecksum(std::span<const uint8_t> Bytes, size_t Length) {
  Length = std::min(Length, Bytes.size());
  uint16_t Sum = 0;
  for (size_t I = 0; I + 1 < Length; I += 2) Sum = static_cast<uint16_t>(Sum + (Bytes[I] | (Bytes[I + 1] << 8)));
  return static_cast<uint16_t>(0x10000 - Sum);
}

void WriteVolumeHeader(std::vector<uint8_t> &V, const VolumeHeaderFields &F) {
  if (V.size() < kFvHeaderSize) throw std::invalid_argument("a volume header needs 0x48 bytes");
  PutGuid(V, kFvFileSystemGuidOffset, F.FileSystem);
  Put64(V, kFvLengthOffset, F.FvLength);
  Put32(V, kFvSignatureOffset, kFvSignature);
  Put32(V, kFvAttributesOffset, F.Attributes);
  Put16(V, kFvHeaderLengthOffset, F.HeaderLength);
  Put16(V, kFvExtHeaderOffsetOffset, F.ExtHeaderOffset);
  V[kFvRevisionOffset] = kFvRevision;
  // BlockLength must be nonzero unless NumBlocks is given. A length of 0x1800 in 0x1000 blocks
  // gives 2.
  const uint64_t Blocks = F.NumBlocks ? *F.NumBlocks : (F.FvLength + F.BlockLength - 1) / F.BlockLength;
  Put32(V, kFvBlockMapOffset, Blocks);
  Put32(V, kFvBlockMapOffset + 4, F.BlockLength);
  if (F.HeaderLength >= kFvHeaderSize) Put64(V, kFvBlockMapOffset + kFvBlockMapEntrySize, 0);
  // Cleared first because the buffer may hold an earlier header, whose checksum would otherwise
  // enter the new sum.
  Put16(V, kFvChecksumOffset, 0);
  Put16(V, kFvChecksumOffset, VolumeHeaderChecksum(V, F.HeaderLength));
}

std::vector<uint8_t> FfsFile(const FileHeaderFields &F, std::span<const uint8_t> Data) {
  const size_t Header = F.Large ? kLargeFileHeaderSize : kFileHeaderSize;
  std::vector<uint8_t> File(Header, 0);
  PutGuid(File, 0, F.Name);
  File[kFileTypeOffset] = F.Type;
  // Large alone decides this bit, so the attribute always agrees with the header layout chosen
  // above, whatever the caller passed in.
  File[kFileAttributesOffset] =
      static_cast<uint8_t>((F.Attributes & ~kFfsAttribLargeFile) | (F.Large ? kFfsAttribLargeFile : 0));
  const uint64_t Size = F.Size ? *F.Size : Header + Data.size();
  // A large file leaves the 24-bit size field zero and puts its size in the 8 bytes after the
  // ordinary header.
  if (F.Large) {
    Put64(File, kFileHeaderSize, Size);
  } else {
    Put24(File, kFileSizeOffset, Size);
  }
  // The header checksum counts the state and the data checksum as zero: both change after the
  // header was written.
  File[kFileHeaderChecksumOffset] = static_cast<uint8_t>(0x100 - ByteSum(File));
  // Covers the data alone, so it does not depend on any header field.
  File[kFileDataChecksumOffset] =
      (File[kFileAttributesOffset] & kFfsAttribChecksum) != 0 ? static_cast<uint8_t>(0x100 - ByteSum(Data)) : kFfsFixedChecksum;
  // Inverted because erased bits read as 1 under this polarity, so a set state bit is stored as 0.
  File[kFileStateOffset] = F.ErasePolarity ? static_cast<uint8_t>(~F.State) : F.State;
  File.insert(File.end(), Data.begin(), Data.end());
  return File;
}

// Contents must not point into Stream, since growing it can move its bytes. With 10 bytes present,
// two zeros come first and the header starts at 12; the padding is not counted in the section's
// size.
void AppendSection(std::vector<uint8_t> &Stream, uint8_t Type, std::span<const uint8_t> Contents) {
  Stream.resize(AlignUp(Stream.size(), kSectionAlignment), 0);
  const size_t At = Stream.size();
  const bool Large = Contents.size() + kSectionHeaderSize >= kMaxSmallFileSize;
  const size_t Header = Large ? kLargeSectionHeaderSize : kSectionHeaderSize;
  if (Contents.size() + Header > 0xFFFFFFFFull) throw std::invalid_argument("a section cannot hold 4 GiB");
  Stream.resize(At + Header, 0);
  // In the extended form this field holds only a marker, and the real size follows in 32 bits.
  Put24(Stream, At, Large ? kMaxSmallFileSize : Contents.size() + Header);
  Stream[At + 3] = Type;
  if (Large) Put32(Stream, At + kSectionHeaderSize, Contents.size() + Header);
  Stream.insert(Stream.end(), Contents.begin(), Contents.end());
}

std::vector<uint8_t> UserInterfaceContents(const std::u16string &Name) {
  std::vector<uint8_t> Out;
  AppendUcs2(Out, Name);
  return Out;
}

// The build number comes first, low byte first: build 1 with "A" gives 01 00 41 00 00 00.
std::vector<uint8_t> VersionContents(uint16_t BuildNumber, const std::u16string &Version) {
  std::vector<uint8_t> Out = {static_cast<uint8_t>(BuildNumber), static_cast<uint8_t>(BuildNumber >> 8)};
  AppendUcs2(Out, Version);
  return Out;
}

std::vector<uint8_t> BuildVolume(const VolumeSettings &S, const std::vector<std::vector<uint8_t>> &Files) {
  const uint8_t Erased = S.ErasePolarity ? 0xFF : 0x00;
  const size_t ExtAt = S.Name ? kFvHeaderSize : 0;
  // With a name, the extended header ends at 0x5C and the first file can start at 0x60; without
  // one, 0x48 is already aligned.
  size_t Cursor = AlignUp(S.Name ? ExtAt + kFvExtHeaderSize : kFvHeaderSize, kFileAlignment);
  std::vector<uint8_t> V(Cursor, 0);
  if (S.Name) {
    PutGuid(V, ExtAt, *S.Name);
    Put32(V, ExtAt + sizeof(EFI_GUID), kFvExtHeaderSize);
  }

  uint32_t VolumeAlignment = kFileAlignment;
  for (const std::vector<uint8_t> &File : Files) {
    if (File.size() < kFileHeaderSize) throw std::invalid_argument("an FFS file is at least its 24-byte header");
    const uint8_t Attributes = File[kFileAttributesOffset];
    const size_t Header = (Attributes & kFfsAttribLargeFile) != 0 ? kLargeFileHeaderSize : kFileHeaderSize;
    // Smaller requests are raised to 8, as files start on 8-byte boundaries anyway.
    const uint32_t Alignment = std::max<uint32_t>(FileDataAlignment(Attributes), kFileAlignment);
    VolumeAlignment = std::max(VolumeAlignment, Alignment);
    // The first 8-byte boundary from which the data is aligned and the gap, if any, holds a
    // pad file's header.
    size_t At = Cursor;
    while ((At + Header) % Alignment != 0 || (At != Cursor && At - Cursor < kFileHeaderSize)) At += kFileAlignment;
    // From cursor 0x60 with a 24-byte header and 16-byte alignment, 0x68 aligns the data but
    // leaves a gap of only 8, so the file goes to 0x78. The gap of 24 is then a pad file with no
    // data.
    if (At != Cursor) {
      FileHeaderFields Pad;
      Pad.Type = kFileTypePad;
      Pad.ErasePolarity = S.ErasePolarity;
      // The search above leaves either no gap or at least a header's worth, so this subtraction
      // cannot wrap.
      const std::vector<uint8_t> Fill(At - Cursor - kFileHeaderSize, Erased);
      const std::vector<uint8_t> PadFile = FfsFile(Pad, Fill);
      V.insert(V.end(), PadFile.begin(), PadFile.end());
    }
    V.insert(V.end(), File.begin(), File.end());
    // The next position follows from the bytes really appended, not from the file's size field,
    // which may have been overridden.
    Cursor = AlignUp(V.size(), kFileAlignment);
    V.resize(Cursor, Erased);
  }
  const size_t Length = std::max(AlignUp(V.size(), S.BlockLength), AlignUp(kFvHeaderSize, S.BlockLength));
  V.resize(Length, Erased);

  VolumeHeaderFields Header;
  Header.FileSystem = S.FileSystem;
  Header.FvLength = Length;
  // An alignment of 16 is stored as the exponent 4, shifted into its place among the attributes.
  Header.Attributes = kDefaultVolumeAttributes | (S.ErasePolarity ? kFvbErasePolarity : 0) |
                      (Log2(VolumeAlignment) << kFvbAlignmentShift);
  Header.ExtHeaderOffset = static_cast<uint16_t>(ExtAt);
  Header.BlockLength = S.BlockLength;
  // The header area has been zero since V was created, which the fields not written here rely on.
  WriteVolumeHeader(V, Header);
  return V;
}

}  // namespace firmware_volume
