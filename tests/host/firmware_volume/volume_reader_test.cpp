// The volume writer and reader together: what the writer makes reads back without findings and
// with the layout asked for (alignment, pad files, erase polarity), and each kind of damage to
// a sound volume is found and named, without reading outside the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "host/firmware_volume/ffs_format.h"
#include "host/firmware_volume/volume_reader.h"
#include "host/firmware_volume/volume_text.h"
#include "host/firmware_volume/volume_writer.h"
#include "tests/support/firmware_volume_samples.h"

namespace firmware_volume {
namespace {

using testing::kSampleFileGuid;
using testing::kSampleVolumeGuid;
using testing::SampleVolume;

// Serves both as the failure message and as the text searched for an expected finding.
std::string AllFindings(const std::vector<Finding> &Findings) { return DescribeFindings(Findings); }

// EFI_GUID has no comparison operator; its 16 bytes have no padding, so comparing memory is exact.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(A)) == 0; }

// Reads N bytes as a little-endian number, at most 4 because the result is 32 bits wide. An offset
// outside the vector throws from at() instead of reading past the end.
uint32_t Get(const std::vector<uint8_t> &B, size_t At, size_t N) {
  uint32_t V = 0;
  for (size_t K = 0; K < N; ++K) V |= static_cast<uint32_t>(B.at(At + K)) << (8 * K);
  return V;
}
// Writes the low N bytes of V, lowest first, up to 8. With N = 3, 0xFFF000 is stored as 00 F0 FF.
void Set(std::vector<uint8_t> &B, size_t At, uint64_t V, size_t N) {
  for (size_t K = 0; K < N; ++K) B.at(At + K) = static_cast<uint8_t>(V >> (8 * K));
}

// Checksums recomputed here, so that a damaged field is the only fault a case leaves.
void FixVolumeChecksum(std::vector<uint8_t> &V) {
  // The field must be zero while summing, or the old checksum would be counted into the new one.
  Set(V, kFvChecksumOffset, 0, 2);
  uint16_t Sum = 0;
  // The length comes from the header as it now stands, so a case that changes it must do so before
  // calling this; the sum then covers the changed length. The stored value brings the 16-bit sum
  // to zero: a sum of 0x1234 gives 0xEDCC.
  for (size_t I = 0; I < Get(V, kFvHeaderLengthOffset, 2); I += 2) Sum = static_cast<uint16_t>(Sum + Get(V, I, 2));
  Set(V, kFvChecksumOffset, static_cast<uint16_t>(-Sum), 2);
}
// Recomputes both checksums after a case has edited the file. F describes the sound volume, which
// still gives the right places because the damage changes bytes without moving any.
void FixFileChecksums(std::vector<uint8_t> &V, const FileInfo &F) {
  uint8_t Sum = 0;
  for (size_t I = 0; I < F.HeaderSize; ++I) {
    // The header sum counts both checksum bytes and the state byte as zero, so a change of state
    // alone leaves it valid.
    if (I != kFileHeaderChecksumOffset && I != kFileDataChecksumOffset && I != kFileStateOffset) Sum += V[F.Offset + I];
  }
  V[F.Offset + kFileHeaderChecksumOffset] = static_cast<uint8_t>(-Sum);
  // The size is read from the bytes, not from F, so that a damaged size is used. The loop below
  // also stops at the end of the volume, which a size of 0xFFF000 would pass; a size of 20, below
  // the header, sums nothing and stores 0.
  const size_t Size = Get(V, F.Offset + kFileSizeOffset, 3);
  uint8_t Data = 0;
  for (size_t I = F.HeaderSize; I < Size && F.Offset + I < V.size(); ++I) Data += V[F.Offset + I];
  V[F.Offset + kFileDataChecksumOffset] = static_cast<uint8_t>(-Data);
}

TEST(VolumeReaderTest, SampleDriverVolumeReadsBackAsWritten) {
  const std::vector<uint8_t> Bytes = SampleVolume("gEfiVariableWriteArchProtocolGuid AND NOT FALSE");
  const VolumeInfo V = ReadVolume(Bytes);
  ASSERT_TRUE(V.IsVolume);
  EXPECT_TRUE(V.Findings.empty()) << AllFindings(V.Findings);
  EXPECT_TRUE(V.ChecksumOk);
  EXPECT_TRUE(V.ErasePolarity);
  EXPECT_EQ(V.FvLength, Bytes.size());
  EXPECT_EQ(V.FvLength % 0x1000, 0u);
  ASSERT_TRUE(V.Name);
  EXPECT_TRUE(SameGuid(*V.Name, kSampleVolumeGuid));

  const FileInfo *F = V.FindFile(kSampleFileGuid);
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->Type, kFileTypeDriver);
  EXPECT_EQ(F->StoredState, 0xF8);  // header construction, header valid, data valid, stored inverted
  EXPECT_TRUE(F->HeaderChecksumOk && F->DataChecksumOk);
  EXPECT_EQ((F->Attributes & kFfsAttribChecksum), kFfsAttribChecksum);
  EXPECT_EQ(F->DataAlignment, 16u);

  const SectionInfo *Pe = F->FindSection(kSectionPe32);
  ASSERT_NE(Pe, nullptr);
  EXPECT_EQ((Pe->Offset + Pe->HeaderSize) % 16, 0u) << "the image starts 16-byte aligned in the volume";
  const std::vector<uint8_t> Image = testing::SamplePeImage();
  // The form of std::equal with both ends given also fails when the lengths differ.
  EXPECT_TRUE(std::equal(Pe->Contents.begin(), Pe->Contents.end(), Image.begin(), Image.end()));
  const SectionInfo *Depex = F->FindSection(kSectionDxeDepex);
  ASSERT_NE(Depex, nullptr);
  ASSERT_TRUE(Depex->Depex);
  EXPECT_EQ(Depex->Depex->Text, "gEfiVariableWriteArchProtocolGuid AND NOT FALSE");
  const SectionInfo *Ui = F->FindSection(kSectionUserInterface);
  ASSERT_TRUE(Ui && Ui->Text);
  EXPECT_EQ(*Ui->Text, u"SampleDxe");
  const SectionInfo *Version = F->FindSection(kSectionVersion);
  ASSERT_TRUE(Version && Version->Text && Version->BuildNumber);
  EXPECT_EQ(*Version->Text, u"2.5");
  EXPECT_EQ(*Version->BuildNumber, 7);

  // Everything after the last file is erased.
  for (size_t I = V.FreeSpace; I < Bytes.size(); ++I) ASSERT_EQ(Bytes[I], 0xFF) << "at " << I;
}

// Files keep the data alignment their attributes ask for, with or without the extended header
// in front of them; the gap becomes a pad file, and the volume is aligned at least as much.
TEST(VolumeWriterTest, FilesKeepTheirDataAlignment) {
  for (const uint32_t Alignment : {1u, 16u, 128u, 4096u}) {
    for (const bool Named : {false, true}) {
      SCOPED_TRACE("alignment " + std::to_string(Alignment) + (Named ? ", named volume" : ""));
      std::vector<uint8_t> Sections;
      // 37 is no multiple of the alignments above 1, so the contents alone do not bring the second
      // file into place.
      AppendSection(Sections, kSectionRaw, std::vector<uint8_t>(37, 0x5A));
      FileHeaderFields H;
      H.Name = kSampleFileGuid;
      H.Type = kFileTypeFreeform;
      H.Attributes = FileAlignmentAttributes(Alignment);
      const std::vector<uint8_t> Small = FfsFile(H, Sections);
      // Flips one bit of the GUID so that the two files do not share a name.
      H.Name.Data1 ^= 1;
      const std::vector<uint8_t> Second = FfsFile(H, Sections);
      VolumeSettings S;
      if (Named) S.Name = kSampleVolumeGuid;
      const std::vector<uint8_t> Bytes = BuildVolume(S, {Small, Second});
      const VolumeInfo V = ReadVolume(Bytes);
      EXPECT_TRUE(V.Findings.empty()) << AllFindings(V.Findings);
      // Offsets are counted from the start of the volume, so data is aligned in memory only if the
      // volume itself is aligned as much.
      EXPECT_GE(V.Alignment, std::max(Alignment, 8u));
      size_t Files = 0;
      for (const FileInfo &F : V.Files) {
        // Pad files are filler made by the writer: they promise no data alignment and are not
        // among the two files given.
        if (F.Type == kFileTypePad) continue;
        ++Files;
        // The alignment holds for the data after the header, while the file itself starts on a
        // multiple of 8. With a 24-byte header and alignment 128, a file at 104 has its data at
        // 128.
        EXPECT_EQ((F.Offset + F.HeaderSize) % Alignment, 0u);
        EXPECT_EQ(F.Offset % 8, 0u);
      }
      EXPECT_EQ(Files, 2u);
    }
  }
}

// Under erase polarity 0 the state bits are stored as they are and erased space is zeros.
TEST(VolumeWriterTest, ErasePolarityZeroStoresStateAsSetAndErasesToZero) {
  const std::vector<uint8_t> Bytes = SampleVolume("TRUE", false);
  const VolumeInfo V = ReadVolume(Bytes);
  EXPECT_TRUE(V.Findings.empty()) << AllFindings(V.Findings);
  EXPECT_FALSE(V.ErasePolarity);
  const FileInfo *F = V.FindFile(kSampleFileGuid);
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->StoredState, kFileStateComplete);
  EXPECT_EQ(Bytes.back(), 0x00);
  // The same volume claimed to be of polarity 1 holds no valid file.
  std::vector<uint8_t> Claimed = Bytes;
  // Only the polarity bit changes, not the stored states. A complete state of 0x07 is now read
  // inverted, as 0xF8, so none of its valid bits count. The checksum is renewed to keep the header
  // from being the fault.
  Set(Claimed, kFvAttributesOffset, Get(Claimed, kFvAttributesOffset, 4) | kFvbErasePolarity, 4);
  FixVolumeChecksum(Claimed);
  EXPECT_NE(AllFindings(ReadVolume(Claimed).Findings).find("is not a complete, valid file"), std::string::npos);
}

struct Damage {
  const char *Name;
  // Changes the copy given first. The other two arguments describe the sound volume, and the
  // offsets are taken from them.
  std::function<void(std::vector<uint8_t> &, const VolumeInfo &, const FileInfo &)> Apply;
  const char *Finding;
};

// Requires that the file has such a section; there is no check for null.
const SectionInfo &SectionOf(const FileInfo &F, uint8_t Type) { return *F.FindSection(Type); }

// Where a checksum covers the damaged field, the case renews it, so the finding must come from the
// field itself. The first three cases leave it stale because the mismatch is what they test.
TEST(VolumeReaderTest, EachDamageIsFoundAndNamed) {
  const Damage Cases[] = {
      {"a volume header byte", [](auto &B, auto &, auto &) { B[kFvAttributesOffset] ^= 0x01; }, "header checksum"},
      {"a file header byte", [](auto &B, auto &, auto &F) { B[F.Offset + 3] ^= 0x01; }, "header checksum"},
      {"a byte of the image", [](auto &B, auto &, auto &F) { B[SectionOf(F, kSectionPe32).Offset + 0x120] ^= 0x01; },
       "data checksum"},
      {"the data checksum of an unchecksummed file",
       [](auto &B, auto &, auto &F) {
         // Without this attribute the data checksum byte must be the constant 0xAA. The helper
         // stores a real sum there regardless, which is the fault wanted, while the header
         // checksum stays right.
         B[F.Offset + kFileAttributesOffset] &= ~kFfsAttribChecksum;
         FixFileChecksums(B, F);
       },
       "not 0xAA"},
      {"a deleted file",
       [](auto &B, auto &, auto &F) { B[F.Offset + kFileStateOffset] = static_cast<uint8_t>(~(kFileStateComplete | kFileDeleted)); },
       "is not a complete, valid file"},
      {"a file size past the volume",
       [](auto &B, auto &, auto &F) {
         Set(B, F.Offset + kFileSizeOffset, 0xFFF000, 3);
         FixFileChecksums(B, F);
       },
       "runs past the end of the volume"},
      {"a file size below its header",
       [](auto &B, auto &, auto &F) {
         Set(B, F.Offset + kFileSizeOffset, 20, 3);
         FixFileChecksums(B, F);
       },
       "smaller than its header"},
      {"a volume length past the bytes",
       [](auto &B, auto &, auto &) {
         Set(B, kFvLengthOffset, B.size() * 2, 8);
         FixVolumeChecksum(B);
       },
       "the volume says"},
      {"a block map that misses the length",
       [](auto &B, auto &, auto &) {
         // The first four bytes of the map are its block count; one more makes it cover a block
         // beyond the volume length.
         Set(B, kFvBlockMapOffset, Get(B, kFvBlockMapOffset, 4) + 1, 4);
         FixVolumeChecksum(B);
       },
       "the block map covers"},
      {"a header length without room for the block map",
       [](auto &B, auto &, auto &) {
         // The fixed header takes 0x38 bytes, so 0x40 leaves room for one 8-byte map entry but not
         // for the zero entry that ends the map.
         Set(B, kFvHeaderLengthOffset, 0x40, 2);
         FixVolumeChecksum(B);
       },
       "header length 0x40"},
      {"written free space", [](auto &B, auto &, auto &) { B[B.size() - 9] = 0x00; }, "free space after the last file is not erased"},
      {"an extended header larger than the volume",
       [](auto &B, auto &V, auto &) { Set(B, V.ExtHeaderOffset + 16, 0xFFFFFF, 4); }, "extended header size"},
      {"a file asking for more alignment than it and the volume have",
       [](auto &B, auto &, auto &F) {
         // The whole attribute byte is replaced, so the checksum attribute is put back in; without
         // it the data checksum would become a second fault.
         B[F.Offset + kFileAttributesOffset] = static_cast<uint8_t>(kFfsAttribChecksum | FileAlignmentAttributes(4096));
         FixFileChecksums(B, F);
       },
       "is not 4096-byte aligned"},
      {"a section size past the file",
       [](auto &B, auto &, auto &F) {
         Set(B, SectionOf(F, kSectionPe32).Offset, 0x7FFFFF, 3);
         FixFileChecksums(B, F);
       },
       "runs past the end of the file"},
      {"an unknown opcode in the dependency expression",
       [](auto &B, auto &, auto &F) {
         B[SectionOf(F, kSectionDxeDepex).Offset + kSectionHeaderSize] = 0x2A;
         FixFileChecksums(B, F);
       },
       "dependency expression: byte 0: unknown opcode 0x2A"},
      {"a user-interface name without its NUL",
       [](auto &B, auto &, auto &F) {
         const SectionInfo &Ui = SectionOf(F, kSectionUserInterface);
         // The last two bytes of the section are the terminating NUL of the UTF-16 text.
         Set(B, Ui.Offset + Ui.Size - 2, u'x', 2);
         FixFileChecksums(B, F);
       },
       "no terminating NUL"},
      {"a PE32 section without an image",
       [](auto &B, auto &, auto &F) {
         B[SectionOf(F, kSectionPe32).Offset + kSectionHeaderSize] = 'N';
         FixFileChecksums(B, F);
       },
       "holds no PE image"},
      {"the driver's image as a second kind of section",
       [](auto &B, auto &, auto &F) {
         // The type byte follows the 3-byte size. The image's bytes stay, but as a raw section
         // they no longer count as the driver's image.
         B[SectionOf(F, kSectionPe32).Offset + 3] = kSectionRaw;
         FixFileChecksums(B, F);
       },
       "with 0 PE32 or TE images, not one"},
  };
  const std::vector<uint8_t> Sound = SampleVolume("gEfiVariableWriteArchProtocolGuid");
  const VolumeInfo Read = ReadVolume(Sound);
  // A finding already present in the sound volume could pass for the one a case expects.
  ASSERT_TRUE(Read.Findings.empty()) << AllFindings(Read.Findings);
  const FileInfo &File = *Read.FindFile(kSampleFileGuid);
  for (const Damage &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Bytes = Sound;
    C.Apply(Bytes, Read, File);
    const VolumeInfo V = ReadVolume(Bytes);
    // No case touches the signature, so the bytes must still be taken for a volume, however
    // damaged.
    EXPECT_TRUE(V.IsVolume);
    const std::string Text = AllFindings(V.Findings);
    EXPECT_NE(Text.find(C.Finding), std::string::npos) << Text;
    DescribeVolume(V);  // the report of a damaged volume is made from the same bounded fields
  }
}

// A name or version from an image is shown as valid UTF-8 whatever its UCS-2 holds (a lone
// surrogate made mkffs inspect --json fail in the JSON library), and in text without the
// control characters that would drive a terminal.
TEST(VolumeTextTest, NamesAreValidUtf8AndPrintable) {
  const struct {
    std::u16string Name;
    std::string Utf8, Printable;
  } Cases[] = {
      {u"SampleDxe", "SampleDxe", "SampleDxe"},
      {u"caf\u00E9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {std::u16string{0xD800, u'x'}, "\xEF\xBF\xBDx", "\xEF\xBF\xBDx"},
      {std::u16string{u'x', 0xDC00}, "x\xEF\xBF\xBD", "x\xEF\xBF\xBD"},
      {u"a\x1B[2Jb\u0085", "a\x1B[2Jb\xC2\x85", "a\\u001B[2Jb\\u0085"},
      {u"say \"hi\" \\", "say \"hi\" \\", "say \\\"hi\\\" \\\\"},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(Utf8Text(C.Name), C.Utf8);
    EXPECT_EQ(PrintableText(C.Name), C.Printable);
  }
}

TEST(VolumeReaderTest, WhatIsNoVolumeSaysSo) {
  EXPECT_FALSE(ReadVolume({}).IsVolume);
  std::vector<uint8_t> Bytes = SampleVolume();
  Bytes[kFvSignatureOffset] = 'X';
  const VolumeInfo V = ReadVolume(Bytes);
  EXPECT_FALSE(V.IsVolume);
  EXPECT_NE(AllFindings(V.Findings).find("no _FVH signature"), std::string::npos);
}

// Every cut of a sound volume, read from an exactly sized heap block, so that the address
// sanitizer stops any read past its end; only the whole volume has no findings.
TEST(VolumeReaderTest, EveryTruncationIsReadWithinItsBytes) {
  const std::vector<uint8_t> Sound = SampleVolume();
  for (size_t Length = 0; Length < Sound.size(); ++Length) {
    const std::vector<uint8_t> Cut(Sound.begin(), Sound.begin() + static_cast<std::ptrdiff_t>(Length));
    const VolumeInfo V = ReadVolume(Cut);
    // This includes cuts that fall in the erased space after the last file, where the files are
    // whole and only the length is wrong.
    ASSERT_FALSE(V.Findings.empty()) << "a volume cut to " << Length << " bytes passed as sound";
  }
  // The file by itself must read without findings first, or the findings of its cuts below would
  // prove nothing.
  const FileRead Alone = ReadFfsFile(testing::SampleDriverFile(), true);
  EXPECT_TRUE(Alone.Findings.empty()) << AllFindings(Alone.Findings);
  const std::vector<uint8_t> File = testing::SampleDriverFile();
  for (size_t Length = 0; Length < File.size(); ++Length) {
    const std::vector<uint8_t> Cut(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Length));
    ASSERT_FALSE(ReadFfsFile(Cut, true).Findings.empty()) << Length;
  }
}

}  // namespace
}  // namespace firmware_volume
