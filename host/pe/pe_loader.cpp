#include "host/pe/pe_loader.h"

#include <cstdio>
#include <cstring>
#include <tuple>

#include "host/files/bounded_file.h"
#include "host/json/hex_text.h"

namespace pe {
namespace {

constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kDosSignature = 0x5A4D;     // "MZ"
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kOptionalHeaderFixed = 112;  // PE32+ optional header before the directories
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kMaxSections = 96;
constexpr uint32_t kMaxDirectories = 16;
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kRelocationDirectory = 5;
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr uint32_t kScnExecute = 0x20000000, kScnRead = 0x40000000, kScnWrite = 0x80000000;
constexpr uint16_t kRelAbsolute = 0, kRelDir64 = 10;

using jsonvalues::HexText;

[[noreturn]] void Fail(const std::string &What) { throw ImageError(What); }

// Bounds-checked little-endian reads of the file.
class Bytes {
 public:
  // Only a view: the bytes must outlive this object.
  explicit Bytes(std::span<const uint8_t> D) : D_(D) {}
  // Subtracting after the first test avoids a sum that could wrap: At = 0xFFFFFFFFFFFFFFFF with
  // Size = 4 would add up to 3 and seem to fit.
  bool Has(uint64_t At, uint64_t Size) const { return At <= D_.size() && Size <= D_.size() - At; }
  template <typename T>
  T Read(uint64_t At, const char *What) const {
    if (!Has(At, sizeof(T))) Fail(std::string("the file ends inside ") + What + " (offset " + HexText(At) + ")");
    T V;
    // A copy rather than a cast, as offsets in the file need not be aligned for T.
    std::memcpy(&V, D_.data() + At, sizeof(T));
    return V;
  }

 private:
  std::span<const uint8_t> D_;
};

// 0x1000 & 0xFFF is 0, so it passes; 0x1800 & 0x17FF leaves 0x1000, so it does not. Zero is
// excluded apart, since it would pass the bit test.
bool PowerOfTwo(uint32_t V) { return V != 0 && (V & (V - 1)) == 0; }

// The bytes a section takes up in memory. A VirtualSize of 0 means that the raw size counts.
uint64_t MemorySize(const Section &S) { return S.VirtualSize != 0 ? S.VirtualSize : S.RawSize; }

// Walks the whole relocation table once, so that PlaceImage can walk it again without bounds
// checks. Needs File, Sections and SizeOfImage filled in, with each RawSize already cut to the
// section's memory size.
void CheckRelocations(const Image &I) {
  if (I.RelocationsSize == 0) return;
  const Section *S = I.SectionAt(I.RelocationsRva);
  // The table is read from the file, so it must end within the section's raw bytes, not merely
  // within its memory size. The sums are 64-bit so that they cannot wrap.
  if (S == nullptr || uint64_t{I.RelocationsRva} + I.RelocationsSize > uint64_t{S->VirtualAddress} + S->RawSize) {
    Fail("the base relocations (RVA " + HexText(I.RelocationsRva) + ", " + std::to_string(I.RelocationsSize) +
         " bytes) do not lie in a section's bytes from the file");
  }
  const Bytes B(I.File);
  // From RVA to file offset: a table at RVA 0x3010 in a section at 0x3000 with raw offset 0x400
  // starts at 0x410.
  const uint64_t Start = uint64_t{S->RawOffset} + (I.RelocationsRva - S->VirtualAddress);
  uint64_t At = 0;
  while (At < I.RelocationsSize) {
    if (I.RelocationsSize - At < 8) Fail("a base relocation block header is cut off at offset " + HexText(At));
    const uint32_t Page = B.Read<uint32_t>(Start + At, "a relocation block");
    const uint32_t BlockSize = B.Read<uint32_t>(Start + At + 4, "a relocation block");
    // The size counts the 8 header bytes, so a smaller one is malformed, and 0 would keep the loop
    // at the same block forever. Entries are two bytes each, hence the even size.
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > I.RelocationsSize - At) {
      Fail("the base relocation block at offset " + HexText(At) + " has a bad size " + std::to_string(BlockSize));
    }
    for (uint64_t E = 8; E < BlockSize; E += 2) {
      const uint16_t Entry = B.Read<uint16_t>(Start + At + E, "a relocation entry");
      // The top four bits are the type, the low twelve the offset in the page: 0xA123 with page
      // 0x2000 is type 10 at RVA 0x2123.
      const uint16_t Type = Entry >> 12;
      const uint64_t Target = uint64_t{Page} + (Entry & 0xFFF);
      // Padding that patches nothing, so its target is not checked.
      if (Type == kRelAbsolute) continue;
      if (Type != kRelDir64)
        Fail("base relocation type " + std::to_string(Type) + " at RVA " + HexText(Target) + " is not a 64-bit one");
      // Eight bytes are patched, so the last of them must still lie in the image.
      if (Target + 8 > I.SizeOfImage) Fail("a base relocation at RVA " + HexText(Target) + " lies outside the image");
    }
    At += BlockSize;
  }
}

}  // namespace

// Goes by memory size, so zero-filled tails count as part of their section. An RVA in the headers
// or in a gap between sections gives nullptr.
const Section *Image::SectionAt(uint64_t Rva) const {
  for (const Section &S : Sections) {
    if (Rva >= S.VirtualAddress && Rva - S.VirtualAddress < MemorySize(S)) return &S;
  }
  return nullptr;
}

Image ParseImage(std::span<const uint8_t> File) {
  const Bytes B(File);
  Image I;
  I.File.assign(File.begin(), File.end());
  if (B.Read<uint16_t>(0, "the DOS header") != kDosSignature) Fail("not a PE image: no \"MZ\" at the start");
  const uint32_t Pe = B.Read<uint32_t>(0x3C, "the DOS header");
  if (B.Read<uint32_t>(Pe, "the PE signature") != kPeSignature) Fail("not a PE image: no \"PE\" signature at " + HexText(Pe));
  // Held in 64 bits, so that header offsets built on a large Pe cannot wrap round to the start of
  // the file.
  const uint64_t Coff = uint64_t{Pe} + 4;
  I.Machine = B.Read<uint16_t>(Coff, "the COFF header");
  if (I.Machine != kMachineX64) Fail("machine " + HexText(I.Machine) + " is not x64 (0x8664)");
  const uint16_t SectionCount = B.Read<uint16_t>(Coff + 2, "the COFF header");
  I.TimeDateStamp = B.Read<uint32_t>(Coff + 4, "the COFF header");
  const uint16_t OptionalSize = B.Read<uint16_t>(Coff + 16, "the COFF header");
  I.RelocationsStripped = (B.Read<uint16_t>(Coff + 18, "the COFF header") & kRelocsStripped) != 0;

  const uint64_t Opt = Coff + kCoffHeaderSize;
  if (OptionalSize < kOptionalHeaderFixed || !B.Has(Opt, OptionalSize)) Fail("the optional header is missing or cut off");
  if (B.Read<uint16_t>(Opt, "the optional header") != kPe32PlusMagic) Fail("not a PE32+ image (optional header magic)");
  I.EntryPoint = B.Read<uint32_t>(Opt + 16, "the optional header");
  I.PreferredBase = B.Read<uint64_t>(Opt + 24, "the optional header");
  I.SectionAlignment = B.Read<uint32_t>(Opt + 32, "the optional header");
  const uint32_t FileAlignment = B.Read<uint32_t>(Opt + 36, "the optional header");
  I.SizeOfImage = B.Read<uint32_t>(Opt + 56, "the optional header");
  I.SizeOfHeaders = B.Read<uint32_t>(Opt + 60, "the optional header");
  I.Subsystem = B.Read<uint16_t>(Opt + 68, "the optional header");
  const uint32_t Directories = B.Read<uint32_t>(Opt + 108, "the optional header");

  if (I.Subsystem != kSubsystemEfiApplication && I.Subsystem != kSubsystemEfiBootServiceDriver &&
      I.Subsystem != kSubsystemEfiRuntimeDriver) {
    Fail("subsystem " + std::to_string(I.Subsystem) + " is not an EFI application or driver (10, 11 or 12)");
  }
  // The power-of-two test also rules out 0, by which the alignment checks here and in PlaceImage
  // would otherwise divide.
  if (!PowerOfTwo(I.SectionAlignment) || !PowerOfTwo(FileAlignment) || FileAlignment > I.SectionAlignment) {
    Fail("section alignment " + HexText(I.SectionAlignment) + " and file alignment " + HexText(FileAlignment) + " do not fit together");
  }
  if (I.SizeOfImage == 0 || I.SizeOfImage > kMaxImageSize) {
    Fail("size of image " + HexText(I.SizeOfImage) + " is 0 or above " + HexText(kMaxImageSize));
  }
  // PlaceImage copies this many bytes from the file into the image, so both must be large enough.
  if (I.SizeOfHeaders == 0 || I.SizeOfHeaders > I.SizeOfImage || I.SizeOfHeaders > File.size()) {
    Fail("size of headers " + HexText(I.SizeOfHeaders) + " does not fit in the file and the image");
  }
  // Each directory takes 8 bytes: all 16 need an optional header of at least 112 + 128 = 240
  // bytes.
  if (Directories > kMaxDirectories || kOptionalHeaderFixed + uint64_t{Directories} * 8 > OptionalSize) {
    Fail(std::to_string(Directories) + " data directories do not fit in the optional header");
  }
  auto Directory = [&](uint32_t Index) -> std::pair<uint32_t, uint32_t> {
    // A directory beyond the declared count is absent, which reads as RVA 0 and size 0.
    if (Index >= Directories) return {0, 0};
    return {B.Read<uint32_t>(Opt + kOptionalHeaderFixed + 8 * Index, "a data directory"),
            B.Read<uint32_t>(Opt + kOptionalHeaderFixed + 8 * Index + 4, "a data directory")};
  };
  if (Directory(kImportDirectory).second != 0) Fail("the image imports from other images; nothing here resolves imports");
  std::tie(I.RelocationsRva, I.RelocationsSize) = Directory(kRelocationDirectory);

  if (SectionCount == 0 || SectionCount > kMaxSections) Fail(std::to_string(SectionCount) + " sections (expected 1 to 96)");
  // The table starts after the optional header's declared size, which may be more than the part
  // read above.
  const uint64_t Table = Opt + OptionalSize;
  if (!B.Has(Table, uint64_t{SectionCount} * kSectionHeaderSize) || Table + SectionCount * kSectionHeaderSize > I.SizeOfHeaders) {
    Fail("the section table lies outside the file's headers");
  }
  uint64_t End = I.SizeOfHeaders;  // sections follow the headers and each other
  for (uint16_t N = 0; N < SectionCount; ++N) {
    const uint64_t H = Table + uint64_t{N} * kSectionHeaderSize;
    Section S;
    // A name of eight characters fills its field without a terminator; the ninth byte supplies
    // one.
    char Name[9] = {};
    for (int C = 0; C < 8; ++C) Name[C] = static_cast<char>(B.Read<uint8_t>(H + C, "a section header"));
    S.Name = Name;
    S.VirtualSize = B.Read<uint32_t>(H + 8, "a section header");
    S.VirtualAddress = B.Read<uint32_t>(H + 12, "a section header");
    S.RawSize = B.Read<uint32_t>(H + 16, "a section header");
    S.RawOffset = B.Read<uint32_t>(H + 20, "a section header");
    const uint32_t Flags = B.Read<uint32_t>(H + 36, "a section header");
    S.Readable = (Flags & kScnRead) != 0;
    S.Writable = (Flags & kScnWrite) != 0;
    S.Executable = (Flags & kScnExecute) != 0;
    const std::string Which = "section " + std::to_string(N + 1) + " (\"" + S.Name + "\")";
    if (S.VirtualAddress % I.SectionAlignment != 0) Fail(Which + " is not aligned to the section alignment");
    // Sections must come in ascending order. After one at 0x1000 with 0x2345 bytes End is 0x3345,
    // so a next one at 0x3000 is refused and one at 0x4000 is accepted.
    if (S.VirtualAddress < End) Fail(Which + " overlaps the headers or the section before it");
    const uint64_t Size = MemorySize(S);
    if (Size == 0 || uint64_t{S.VirtualAddress} + Size > I.SizeOfImage) Fail(Which + " lies outside the image");
    if (S.RawSize != 0 && !B.Has(S.RawOffset, S.RawSize)) Fail(Which + " has bytes outside the file");
    // With 0x123 bytes in memory and 0x200 in the file, only 0x123 are kept; copying all of them
    // could run into the next section or past the image.
    if (S.RawSize > Size) S.RawSize = static_cast<uint32_t>(Size);  // the file's padding beyond the section
    End = uint64_t{S.VirtualAddress} + Size;
    I.Sections.push_back(std::move(S));
  }
  const Section *Entry = I.SectionAt(I.EntryPoint);
  if (I.EntryPoint == 0 || Entry == nullptr || !Entry->Executable) {
    Fail("the entry point " + HexText(I.EntryPoint) + " is not in an executable section");
  }
  // Comes last, as it looks up the table's section and uses the raw sizes cut above.
  CheckRelocations(I);
  return I;
}

Image LoadImageFile(const std::string &Path) {
  std::vector<uint8_t> File;
  try {
    File = files::ReadBoundedBytes(Path, files::kMaxImageBytes, "a driver image");
  } catch (const files::FileError &E) {
    throw ImageError(E.what());
  }
  try {
    return ParseImage(File);
  } catch (const ImageError &E) {
    throw ImageError(Path + ": " + E.what());
  }
}

// Every check comes before the first write, so a refused call leaves Memory as it was.
void PlaceImage(const Image &I, uint64_t Base, std::span<uint8_t> Memory) {
  if (Memory.size() < I.SizeOfImage) Fail("the memory for the image is smaller than its size");
  // The second test catches an image that would run past the top of the 64-bit address space.
  if (Base % I.SectionAlignment != 0 || Base + I.SizeOfImage < Base) Fail("base " + HexText(Base) + " is not aligned for the image");
  if (Base != I.PreferredBase && (I.RelocationsStripped || I.RelocationsSize == 0)) {
    Fail("the image has no base relocations and cannot move from " + HexText(I.PreferredBase) + " to " + HexText(Base));
  }
  // Clears the gaps between sections and the part of each section that has no bytes in the file.
  std::memset(Memory.data(), 0, I.SizeOfImage);
  std::memcpy(Memory.data(), I.File.data(), I.SizeOfHeaders);
  for (const Section &S : I.Sections) {
    if (S.RawSize != 0) std::memcpy(Memory.data() + S.VirtualAddress, I.File.data() + S.RawOffset, S.RawSize);
  }
  // Unsigned arithmetic also covers a move downwards: from 0x180000000 to 0x10000000 the delta
  // wraps, and adding it to 0x180001234 gives 0x10001234.
  const uint64_t Delta = Base - I.PreferredBase;
  if (Delta == 0 || I.RelocationsSize == 0) return;
  // The blocks were checked by ParseImage; they are read from the file, so that a relocation
  // that lands in the table itself changes nothing of the walk.
  const Section &R = *I.SectionAt(I.RelocationsRva);
  const uint8_t *Table = I.File.data() + R.RawOffset + (I.RelocationsRva - R.VirtualAddress);
  uint32_t At = 0;
  while (At < I.RelocationsSize) {
    uint32_t Page, BlockSize;
    std::memcpy(&Page, Table + At, 4);
    std::memcpy(&BlockSize, Table + At + 4, 4);
    for (uint32_t E = 8; E < BlockSize; E += 2) {
      uint16_t Entry;
      std::memcpy(&Entry, Table + At + E, 2);
      // ParseImage lets through only 64-bit entries and padding, so what is skipped here is
      // padding.
      if ((Entry >> 12) != kRelDir64) continue;
      uint8_t *Target = Memory.data() + Page + (Entry & 0xFFF);
      uint64_t Value;
      // Targets need not be 8-byte aligned, so the value is copied out and back.
      std::memcpy(&Value, Target, 8);
      Value += Delta;
      std::memcpy(Target, &Value, 8);
    }
    At += BlockSize;
  }
}

}  // namespace pe
