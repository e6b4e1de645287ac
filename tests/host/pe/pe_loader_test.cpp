// The loader against a small image made byte by byte and against the shipped one: a good
// image is placed and relocated; each malformation is refused with what is wrong.
#include "host/pe/pe_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/support/minimal_pe.h"

namespace pe {
namespace {

using namespace pe::testing;

TEST(PeLoaderTest, PlacesSectionsAndRelocatesForTheBase) {
  const Image I = ParseImage(MinimalDriver());
  EXPECT_EQ(I.Subsystem, kSubsystemEfiBootServiceDriver);
  EXPECT_EQ(I.EntryPoint, 0x1000u);
  ASSERT_EQ(I.Sections.size(), 3u);
  EXPECT_TRUE(I.Sections[0].Executable);
  EXPECT_TRUE(I.Sections[1].Writable);
  // The preferred base needs no adjustment and the second one does, so the pointer check covers
  // both a zero and a nonzero delta.
  for (const uint64_t Base : {kPreferredBase, uint64_t{0x200000000000}}) {
    // The 0xEE fill makes untouched bytes visible: the zeros expected below must have been written
    // by PlaceImage, not left over from a cleared buffer.
    std::vector<uint8_t> Memory(I.SizeOfImage, 0xEE);
    PlaceImage(I, Base, Memory);
    uint64_t Pointer;
    std::memcpy(&Pointer, Memory.data() + 0x2000, 8);
    EXPECT_EQ(Pointer, Base + 0x1000) << std::hex << Base;
    EXPECT_EQ(Memory[0x1000], 0xC3);
    EXPECT_EQ(Memory[0x1010], 0) << "beyond the section's bytes: zeros";
    EXPECT_EQ(Memory[0x3FFF], 0);
  }
}

// Each case makes one change to a fresh good image, so the refusal can only come from that change.
TEST(PeLoaderTest, MalformedImagesAreRefusedWithWhatIsWrong) {
  struct Case {
    const char *What;
    std::function<void(std::vector<uint8_t> &)> Break;
    // A fragment of the expected message, not the whole text.
    const char *Error;
  };
  // The wrapping cases guard against 32-bit sums: 0xFFFFFFFE plus the 4 signature bytes would wrap
  // to 2 and pass a naive bounds check. Data directories start 112 bytes into the PE32+ optional
  // header, 8 bytes each with the size in the second half, so 112 + 8 + 4 is the import size and
  // 112 + 40 + 4 the relocation size.
  const Case Cases[] = {
      {"cut inside the DOS header", [](auto &F) { F.resize(0x30); }, "ends inside the DOS header"},
      {"no MZ", [](auto &F) { F[0] = 'X'; }, "no \"MZ\""},
      {"PE header beyond the file", [](auto &F) { Put32(F, 0x3C, 0x7FFFFFF0); }, "ends inside the PE signature"},
      {"PE header offset wraps", [](auto &F) { Put32(F, 0x3C, 0xFFFFFFFE); }, "ends inside the PE signature"},
      {"i386", [](auto &F) { Put16(F, kCoff, 0x14C); }, "is not x64"},
      {"PE32", [](auto &F) { Put16(F, kOptional, 0x10B); }, "not a PE32+"},
      {"optional header too short", [](auto &F) { Put16(F, kCoff + 16, 100); }, "optional header is missing"},
      {"Windows subsystem", [](auto &F) { Put16(F, kOptional + 68, 2); }, "subsystem 2"},
      {"file alignment above section alignment", [](auto &F) { Put32(F, kOptional + 36, 0x2000); }, "do not fit together"},
      {"section alignment not a power of two", [](auto &F) { Put32(F, kOptional + 32, 0x1800); }, "do not fit together"},
      {"huge image", [](auto &F) { Put32(F, kOptional + 56, 0x40000000); }, "size of image"},
      {"headers beyond the file", [](auto &F) { Put32(F, kOptional + 60, 0x3000); }, "size of headers"},
      {"17 directories", [](auto &F) { Put32(F, kOptional + 108, 17); }, "data directories"},
      {"imports", [](auto &F) { Put32(F, kOptional + 112 + 8 + 4, 40); }, "imports"},
      {"no sections", [](auto &F) { Put16(F, kCoff + 2, 0); }, "0 sections"},
      {"section table beyond the headers", [](auto &F) { Put16(F, kCoff + 2, 40); }, "section table"},
      {"section bytes beyond the file", [](auto &F) { Put32(F, kData + 20, 0x7F0); }, "bytes outside the file"},
      {"section bytes offset wraps", [](auto &F) { Put32(F, kData + 20, 0xFFFFFF00); }, "bytes outside the file"},
      {"section beyond the image", [](auto &F) { Put32(F, kReloc + 8, 0x2000); }, "lies outside the image"},
      {"section size wraps", [](auto &F) { Put32(F, kReloc + 8, 0xFFFFF000); }, "lies outside the image"},
      {"sections overlap", [](auto &F) { Put32(F, kData + 12, 0x1000); }, "overlaps"},
      {"section over the headers", [](auto &F) { Put32(F, kText + 12, 0); }, "overlaps"},
      {"section not aligned", [](auto &F) { Put32(F, kData + 12, 0x2100); }, "not aligned"},
      {"entry point in data", [](auto &F) { Put32(F, kOptional + 16, 0x2000); }, "entry point"},
      {"entry point outside", [](auto &F) { Put32(F, kOptional + 16, 0x9000); }, "entry point"},
      {"relocations outside their section", [](auto &F) { Put32(F, kOptional + 112 + 40 + 4, 0x300); },
       "do not lie in a section"},
      {"relocation block size 0", [](auto &F) { Put32(F, kRelocBytes + 4, 0); }, "bad size"},
      {"relocation block larger than the table", [](auto &F) { Put32(F, kRelocBytes + 4, 16); }, "bad size"},
      {"32-bit relocation", [](auto &F) { Put16(F, kRelocBytes + 8, (3 << 12) | 0x000); }, "not a 64-bit one"},
      {"relocation outside the image",
       [](auto &F) {
         // The target is the block's page plus the entry's low 12 bits: 0x3FF0 + 0xFF0 = 0x4FE0,
         // past the image's end. The entry's top 4 bits keep type 10, the 64-bit kind, so the type
         // check cannot be what refuses it.
         Put32(F, kRelocBytes, 0x3FF0);
         Put16(F, kRelocBytes + 8, (10 << 12) | 0xFF0);
       },
       "outside the image"},
      {"relocation block cut off", [](auto &F) { Put32(F, kOptional + 112 + 40 + 4, 4); }, "cut off"},
  };
  for (const Case &C : Cases) {
    std::vector<uint8_t> F = MinimalDriver();
    C.Break(F);
    try {
      ParseImage(F);
      // Reached only if ParseImage returned. The failure is recorded without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << C.What << ": accepted";
    } catch (const ImageError &E) {
      // Matching the message keeps a case from passing because some other check refused the image
      // first.
      EXPECT_NE(std::string(E.what()).find(C.Error), std::string::npos) << C.What << ": " << E.what();
    }
  }
}

TEST(PeLoaderTest, AnImageThatCannotMoveStaysAtItsBase) {
  std::vector<uint8_t> F = MinimalDriver();
  Put16(F, kCoff + 18, 0x2023);  // relocations stripped
  const Image I = ParseImage(F);
  std::vector<uint8_t> Memory(I.SizeOfImage);
  // At the preferred base there is nothing to adjust, so missing relocations do no harm; any other
  // base must be refused.
  EXPECT_NO_THROW(PlaceImage(I, kPreferredBase, Memory));
  EXPECT_THROW(PlaceImage(I, 0x200000000000, Memory), ImageError);
  // This image still has its relocations, so only the base can be at fault: 0x200000000800 is a
  // multiple of 0x800 but not of 0x1000.
  EXPECT_THROW(PlaceImage(ParseImage(MinimalDriver()), 0x200000000800, Memory), ImageError);  // not aligned
  // Room for the headers' page only, less than the image's size.
  std::vector<uint8_t> Small(0x1000);
  EXPECT_THROW(PlaceImage(ParseImage(MinimalDriver()), kPreferredBase, Small), ImageError);
}

TEST(PeLoaderTest, TheShippedImageMovesByItsRelocationsAlone) {
  const Image I = LoadImageFile(std::string(PROJECT_BUILD_ROOT) + "/efi/PlatformHookDxe.efi");
  EXPECT_EQ(I.Subsystem, kSubsystemEfiBootServiceDriver);
  // Without relocations the image could not be placed at the second base at all.
  ASSERT_NE(I.RelocationsSize, 0u);
  std::vector<uint8_t> AtHome(I.SizeOfImage), Moved(I.SizeOfImage);
  PlaceImage(I, I.PreferredBase, AtHome);
  const uint64_t Delta = 0x200000000000 - I.PreferredBase;
  PlaceImage(I, 0x200000000000, Moved);
  // Every byte that differs belongs to an 8-byte slot that moved by exactly the delta (whose
  // low bytes are zero, so a slot may start before its first changed byte).
  size_t Slots = 0, Next = 0;
  // The walk finds relocated slots from the differences alone, without reading the relocation
  // table, so it checks the loader independently.
  for (size_t At = 0; At < I.SizeOfImage; ++At) {
    // Next is the end of the last slot matched; the other changed bytes of that slot are already
    // accounted for.
    if (At < Next || AtHome[At] == Moved[At]) continue;
    bool Found = false;
    // Tries each 8-byte window that contains At, earliest first, but none that reaches back into
    // the previous slot. With a preferred base of 0x180000000 the delta is 0x1FFE80000000, whose
    // low three bytes are zero: a slot at 0x2000 first differs at 0x2003, and the search runs from
    // 0x1FFC up to 0x2000.
    for (size_t Start = At >= 7 ? std::max(At - 7, Next) : Next; Start <= At && !Found; ++Start) {
      // Later windows would end even further out, so the search stops before reading past the
      // buffers.
      if (Start + 8 > I.SizeOfImage) break;
      uint64_t A, B;
      std::memcpy(&A, AtHome.data() + Start, 8);
      std::memcpy(&B, Moved.data() + Start, 8);
      // Unsigned subtraction, so the comparison holds modulo 2^64 whichever base is higher.
      if (B - A == Delta) {
        Found = true;
        Next = Start + 8;
      }
    }
    EXPECT_TRUE(Found) << "a byte at RVA 0x" << std::hex << At << " changed outside a relocated slot";
    ++Slots;
  }
  // If the two copies were identical, the loop would have checked nothing and the test would pass
  // without proof.
  EXPECT_GT(Slots, 0u);
}

}  // namespace
}  // namespace pe
