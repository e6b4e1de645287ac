// The link map reader on lld-link's format and on the shipped image's own map.
#include "host/pe/link_map.h"

#include <gtest/gtest.h>

#include "host/pe/pe_loader.h"

namespace pe {
namespace {

// Symbol addresses come from the Rva+Base column less the preferred load address, not from the
// section:offset column: 0x18000130c - 0x180000000 gives 0x130C, while the offset beside it is
// 0x30c. The garbage line stands between good symbols, so the parser has to skip it and carry on.
// The two Helper entries differ only in their scope tag and address.
constexpr const char *kMap = R"( PlatformHookDxe

 Timestamp is 6b2dd18f (Fri Dec 25 02:14:39 2026)

 Preferred load address is 0000000180000000

 Start         Length     Name                   Class
 0001:00000000 000092dfH .text                   CODE

  Address         Publics by Value              Rva+Base               Lib:Object

 0001:00000000       _ModuleEntryPoint          0000000180001000     driver_entry.cpp.obj
 0001:0000030c       ?PlatformHookNotify@@YA_KIIPEAXI@Z 000000018000130c     hook_dispatch.cpp.obj
 0003:00000120       ?mCapsuleDigest@@3PAEA     000000018000e120     capsule_location.cpp.obj
 garbage line 0001:zz
 0001:00000400       ?Helper@?A0x1111@@YAXXZ    0000000180001400     a.cpp.obj

 entry point at         0001:00000000

 Static symbols

 0001:000001b1       ?RegistryRetryNotify@?A0x6EFB6C0@@YAXPEAX0@Z 00000001800011b1     driver_entry.cpp.obj
 0001:00000500       ?Helper@?A0x2222@@YAXXZ    0000000180001500     b.cpp.obj
)";

TEST(LinkMapTest, ReadsPublicAndStaticSymbols) {
  const LinkMap M = LinkMap::Parse(kMap);
  EXPECT_EQ(M.PreferredBase(), 0x180000000u);
  EXPECT_EQ(M.TimeDateStamp(), 0x6b2dd18fu);
  EXPECT_EQ(M.Find("_ModuleEntryPoint"), 0x1000u);
  EXPECT_EQ(M.Find("PlatformHookNotify"), 0x130Cu);
  // The full mangled name finds the same symbol as the plain one.
  EXPECT_EQ(M.Find("?PlatformHookNotify@@YA_KIIPEAXI@Z"), 0x130Cu);
  EXPECT_EQ(M.Find("RegistryRetryNotify"), 0x11B1u);
  EXPECT_EQ(M.Find("mCapsuleDigest"), 0xE120u);
  // An ambiguous plain name yields nothing, so a caller never gets an arbitrary one of the two
  // addresses.
  EXPECT_EQ(M.Find("Helper"), std::nullopt) << "two statics share the name";
  EXPECT_EQ(M.Find("Absent"), std::nullopt);
  // At gives the nearest symbol at or below the address. 0x1300 lies between 0x11B1 and 0x130C, so
  // the answer is a static symbol, although the map lists the statics after the publics.
  ASSERT_NE(M.At(0x1300), nullptr);
  EXPECT_EQ(M.At(0x1300)->Name, "RegistryRetryNotify");
  EXPECT_EQ(M.At(0x1310)->Name, "PlatformHookNotify");
  // The lowest symbol is at 0x1000, so nothing precedes this address.
  EXPECT_EQ(M.At(0xFFF), nullptr);
}

TEST(LinkMapTest, PlainNames) {
  // The plain name is what stands between the leading "?" and the first "@", or the end if there
  // is no "@". A second "?" or an empty rest leaves the text as it was.
  const std::pair<const char *, const char *> Cases[] = {
      {"_ModuleEntryPoint", "_ModuleEntryPoint"},
      {"?PlatformHookNotify@@YA_KIIPEAXI@Z", "PlatformHookNotify"},
      {"?SetPerfCtlRatioOnAp@?A0x86C9ADE@@YAXPEAX@Z", "SetPerfCtlRatioOnAp"},
      {"??0Thing@@QEAA@XZ", "??0Thing@@QEAA@XZ"},  // constructors and operators keep their mangled name
      {"?", "?"},
      {"?NoScope", "NoScope"},
  };
  for (const auto &[Mangled, Plain] : Cases) EXPECT_EQ(PlainName(Mangled), Plain) << Mangled;
}

TEST(LinkMapTest, TextThatIsNoMapIsRefused) {
  EXPECT_THROW(LinkMap::Parse(""), std::runtime_error);
  // A well-formed symbol line is not enough: without the preferred base its address cannot be
  // turned into an RVA.
  EXPECT_THROW(LinkMap::Parse(" 0001:00000000       _ModuleEntryPoint          0000000180001000     x.obj\n"),
               std::runtime_error);
  EXPECT_THROW(LinkMap::Parse(" Preferred load address is 0000000180000000\n"), std::runtime_error);
  EXPECT_THROW(LinkMap::Load("/nonexistent.map"), std::runtime_error);
}

TEST(LinkMapTest, TheShippedMapBelongsToTheShippedImage) {
  const std::string Efi = std::string(PROJECT_BUILD_ROOT) + "/efi/PlatformHookDxe";
  const Image I = LoadImageFile(Efi + ".efi");
  const LinkMap M = LinkMap::Load(Efi + ".map");
  // The linker stamps image and map alike, so a map left over from another link shows up here
  // first.
  EXPECT_EQ(M.TimeDateStamp(), I.TimeDateStamp);
  EXPECT_EQ(M.PreferredBase(), I.PreferredBase);
  EXPECT_EQ(M.Find("_ModuleEntryPoint"), I.EntryPoint);
  // Find is empty for a missing name and for an ambiguous one, so each of these must occur in the
  // map and be unique.
  for (const char *Name : {"PlatformHookNotify", "TbtSyncSecurityLevel", "mFirmwareBuildId", "mDriverOptionList"}) {
    EXPECT_TRUE(M.Find(Name).has_value()) << Name;
  }
}

}  // namespace
}  // namespace pe
