// A small PE32+ EFI boot-service driver made byte by byte, for tests of the loader and as a
// seed of its fuzz target: headers, .text, .data holding one pointer into .text, and .reloc
// with the one DIR64 relocation that fixes that pointer.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace pe::testing {

inline constexpr uint64_t kPreferredBase = 0x180000000;
inline constexpr size_t kPeOffset = 0x40;
inline constexpr size_t kCoff = kPeOffset + 4;
inline constexpr size_t kOptional = kCoff + 20;
inline constexpr size_t kSections = kOptional + 240;
inline constexpr size_t kText = kSections, kData = kSections + 40, kReloc = kSections + 80;  // section headers
inline constexpr size_t kRelocBytes = 0x600;  // file offset of the relocation block

inline void Put16(std::vector<uint8_t> &F, size_t At, uint16_t V) { std::memcpy(F.data() + At, &V, 2); }
inline void Put32(std::vector<uint8_t> &F, size_t At, uint32_t V) { std::memcpy(F.data() + At, &V, 4); }
inline void Put64(std::vector<uint8_t> &F, size_t At, uint64_t V) { std::memcpy(F.data() + At, &V, 8); }

inline void PutSection(std::vector<uint8_t> &F, size_t At, const char *Name, uint32_t Rva, uint32_t Size, uint32_t Raw,
                       uint32_t Flags) {
  std::memcpy(F.data() + At, Name, std::strlen(Name));
  Put32(F, At + 8, Size);
  Put32(F, At + 12, Rva);
  Put32(F, At + 16, 0x200);
  Put32(F, At + 20, Raw);
  Put32(F, At + 36, Flags);
}

inline std::vector<uint8_t> MinimalDriver() {
  std::vector<uint8_t> F(0x800, 0);
  Put16(F, 0, 0x5A4D);
  Put32(F, 0x3C, kPeOffset);
  Put32(F, kPeOffset, 0x00004550);
  Put16(F, kCoff, 0x8664);
  Put16(F, kCoff + 2, 3);       // sections
  Put32(F, kCoff + 4, 0x5EED);  // time stamp
  Put16(F, kCoff + 16, 240);    // optional header size
  Put16(F, kCoff + 18, 0x2022);
  Put16(F, kOptional, 0x20B);
  Put32(F, kOptional + 16, 0x1000);  // entry point
  Put64(F, kOptional + 24, kPreferredBase);
  Put32(F, kOptional + 32, 0x1000);  // section alignment
  Put32(F, kOptional + 36, 0x200);   // file alignment
  Put32(F, kOptional + 56, 0x4000);  // size of image
  Put32(F, kOptional + 60, 0x200);   // size of headers
  Put16(F, kOptional + 68, 11);      // EFI boot-service driver
  Put32(F, kOptional + 108, 16);     // data directories
  Put32(F, kOptional + 112 + 8 * 5, 0x3000);
  Put32(F, kOptional + 112 + 8 * 5 + 4, 12);
  PutSection(F, kText, ".text", 0x1000, 0x10, 0x200, 0x60000020);
  PutSection(F, kData, ".data", 0x2000, 0x10, 0x400, 0xC0000040);
  PutSection(F, kReloc, ".reloc", 0x3000, 12, 0x600, 0x42000040);
  F[0x200] = 0xC3;                                 // ret
  Put64(F, 0x400, kPreferredBase + 0x1000);        // a pointer to the entry point
  Put32(F, kRelocBytes, 0x2000);                   // page
  Put32(F, kRelocBytes + 4, 12);                   // block size
  Put16(F, kRelocBytes + 8, (10 << 12) | 0x000);   // DIR64 at 0x2000
  Put16(F, kRelocBytes + 10, 0);                   // padding
  return F;
}

}  // namespace pe::testing
