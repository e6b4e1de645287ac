// The pool's strict rules: FreePool of anything but the start of a live buffer, and a write
// past a buffer's end, found in its guard bytes at FreePool or at the end of the boot, are
// misuse events naming what went wrong.
#include <gtest/gtest.h>

#include "ec_access.h"
#include "platform_guids.h"
#include "sim/firmware/platform.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define WRITABLE_GUARD(Buffer, Size) ASAN_UNPOISON_MEMORY_REGION(static_cast<uint8_t *>(Buffer) + (Size), PoolLedger::kGuardBytes)
#endif
#endif
#ifndef WRITABLE_GUARD
#define WRITABLE_GUARD(Buffer, Size) ((void)0)
#endif

namespace sim {
namespace {

class PoolRulesTest : public ::testing::Test {
 protected:
  VOID *Allocate(UINTN Size) {
    VOID *Buffer = nullptr;
    EXPECT_EQ(P.BootServices()->AllocatePool(EfiBootServicesData, Size, &Buffer), EFI_SUCCESS);
    return Buffer;
  }
  std::vector<std::string> Rules() const {
    std::vector<std::string> Out;
    for (const TraceEvent &E : P.Log().OfKind("misuse")) Out.push_back(E.Data["service"].get<std::string>() + ": " + E.Data["rule"].get<std::string>());
    return Out;
  }
  Platform P;
};

TEST_F(PoolRulesTest, FreeingAnythingButTheStartOfALiveBufferIsAMisuse) {
  auto *Live = static_cast<uint8_t *>(Allocate(24));
  VOID *Freed = Allocate(8);
  ASSERT_EQ(P.BootServices()->FreePool(Freed), EFI_SUCCESS);
  uint64_t OnTheStack = 0;
  const struct {
    const char *What;
    VOID *Pointer;
    std::string Rule;
  } Cases[] = {
      {"inside a live buffer", Live + 5, "FreePool: FreePool of a pointer 5 bytes into buffer #1 of 24 bytes from "},
      {"freed already", Freed, "FreePool: double free of a buffer of 8 bytes from "},
      {"never handed out", &OnTheStack, "FreePool: FreePool of a pointer the pool never handed out"},
      {"NULL", nullptr, "FreePool: FreePool(NULL)"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    P.Log().Clear();
    EXPECT_EQ(P.BootServices()->FreePool(C.Pointer), EFI_INVALID_PARAMETER);
    const auto Found = Rules();
    ASSERT_EQ(Found.size(), 1u);
    EXPECT_EQ(Found[0].substr(0, C.Rule.size()), C.Rule);
  }
  P.Log().Clear();
  EXPECT_EQ(P.BootServices()->FreePool(Live), EFI_SUCCESS);
  EXPECT_TRUE(Rules().empty());
  EXPECT_EQ(P.Pool().BadFrees(), 4u);
}

// The ledger names a double free for the last buffers freed only, so that a long run frees as
// much as it allocates; a buffer freed long before is still refused when freed again.
TEST_F(PoolRulesTest, ABufferFreedLongBeforeAndFreedAgainIsStillAMisuse) {
  VOID *First = Allocate(8);
  ASSERT_EQ(P.BootServices()->FreePool(First), EFI_SUCCESS);
  for (int I = 0; I < 3000; ++I) ASSERT_EQ(P.BootServices()->FreePool(Allocate(16)), EFI_SUCCESS);
  P.Log().Clear();
  EXPECT_EQ(P.BootServices()->FreePool(First), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rules().size(), 1u);
}

TEST_F(PoolRulesTest, AWritePastTheEndIsFoundAtFreePoolOrAtTheEndOfTheBootOnce) {
  auto *Freed = static_cast<uint8_t *>(Allocate(10));
  auto *Kept = static_cast<uint8_t *>(Allocate(3));
  auto *Intact = static_cast<uint8_t *>(Allocate(4));
  WRITABLE_GUARD(Freed, 10);
  WRITABLE_GUARD(Kept, 3);
  Freed[10] = 0;     // the first byte past the end
  Kept[3 + 15] = 1;  // the last guard byte
  Intact[3] = 0x55;  // inside: no finding

  EXPECT_EQ(P.BootServices()->FreePool(Freed), EFI_SUCCESS);
  ASSERT_EQ(Rules().size(), 1u);
  EXPECT_NE(Rules()[0].find("write past the end of buffer #1 of 10 bytes"), std::string::npos) << Rules()[0];
  EXPECT_NE(Rules()[0].find("guard byte 0 changed), found at FreePool"), std::string::npos) << Rules()[0];

  P.CheckEndOfBoot();
  P.CheckEndOfBoot();
  ASSERT_EQ(Rules().size(), 2u);
  EXPECT_NE(Rules()[1].find("AllocatePool: write past the end of buffer #2 of 3 bytes"), std::string::npos) << Rules()[1];
  EXPECT_NE(Rules()[1].find("guard byte 15 changed), found at the end of the boot"), std::string::npos) << Rules()[1];
  P.BootServices()->FreePool(Kept);
  P.BootServices()->FreePool(Intact);
  EXPECT_EQ(Rules().size(), 2u);  // found once
}

TEST_F(PoolRulesTest, FreeingTheBufferOfAnInstalledInterfaceIsAMisuse) {
  VOID *Interface = Allocate(16);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(P.BootServices()->InstallProtocolInterface(&Handle, &gEcAccessProtocolGuid, EFI_NATIVE_INTERFACE, Interface),
            EFI_SUCCESS);
  EXPECT_EQ(P.BootServices()->FreePool(Interface), EFI_SUCCESS);
  ASSERT_EQ(Rules().size(), 1u);
  EXPECT_EQ(Rules()[0].rfind("FreePool: frees the buffer of an installed ", 0), 0u) << Rules()[0];
}

}  // namespace
}  // namespace sim
