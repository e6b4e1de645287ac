// The image as firmware's loader sees it: a relocatable PE32+ boot-service driver with no
// imports, small enough for a platform's flash.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<uint8_t> ReadImage(const std::string &Name) {
  std::ifstream In(std::string(PROJECT_BUILD_ROOT) + "/efi/" + Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

uint32_t U32(const std::vector<uint8_t> &D, size_t At) {
  uint32_t V;
  std::memcpy(&V, D.data() + At, 4);
  return V;
}
uint16_t U16(const std::vector<uint8_t> &D, size_t At) {
  uint16_t V;
  std::memcpy(&V, D.data() + At, 2);
  return V;
}

TEST(PeImageTest, DriverImageIsARelocatableBootServiceDriverWithoutImports) {
  const std::vector<uint8_t> D = ReadImage("PlatformHookDxe.efi");
  ASSERT_GT(D.size(), 0x200u) << "build the image first (make efi)";
  ASSERT_EQ(U16(D, 0), 0x5A4D);  // "MZ"
  const size_t Pe = U32(D, 0x3C);
  ASSERT_LT(Pe + 24 + 240, D.size());
  ASSERT_EQ(U32(D, Pe), 0x00004550u);  // "PE\0\0"
  EXPECT_EQ(U16(D, Pe + 4), 0x8664);   // x64
  const size_t Opt = Pe + 24;
  EXPECT_EQ(U16(D, Opt), 0x20B);       // PE32+
  EXPECT_NE(U32(D, Opt + 16), 0u);     // entry point
  EXPECT_EQ(U16(D, Opt + 68), 11);     // EFI boot-service driver
  const uint32_t Directories = U32(D, Opt + 108);
  ASSERT_GE(Directories, 6u);
  EXPECT_EQ(U32(D, Opt + 112 + 8 * 1 + 4), 0u) << "imports: no firmware resolves them";
  EXPECT_NE(U32(D, Opt + 112 + 8 * 5 + 4), 0u) << "no base relocations: cannot load at another address";
  EXPECT_LE(D.size(), 64u * 1024u);
}

}  // namespace
