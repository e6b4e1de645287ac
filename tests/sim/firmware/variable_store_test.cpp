// The variable store answers as UEFI firmware does; the driver's variable code relies on it.
#include <gtest/gtest.h>

#include "sim/firmware/variable_store.h"

namespace sim {
namespace {

constexpr EFI_GUID kVendor = {0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(VariableStoreTest, GetVariableReportsSizeAttributesAndErrors) {
  VariableStore S;
  S.Put(u"V", kVendor, 3, {1, 2, 3});
  UINT8 Buf[8] = {};
  UINT32 Attr = 0;
  UINTN Size = 2;
  EXPECT_EQ(S.Get(u"V", &kVendor, &Attr, &Size, Buf), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Buf[0], 0);
  Size = 0;
  EXPECT_EQ(S.Get(u"V", &kVendor, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Size = 8;
  EXPECT_EQ(S.Get(u"V", &kVendor, &Attr, &Size, Buf), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Attr, 3u);
  EXPECT_EQ(Buf[2], 3);
  EXPECT_EQ(S.Get(u"W", &kVendor, &Attr, &Size, Buf), EFI_NOT_FOUND);
  EXPECT_EQ(S.Get(u"V", &kVendor, &Attr, &Size, nullptr), EFI_INVALID_PARAMETER);
}

TEST(VariableStoreTest, SetVariableDeletesWithSizeZeroAndKeepsAttributes) {
  VariableStore S;
  const UINT8 Data[] = {9};
  EXPECT_EQ(S.Set(u"V", &kVendor, 7, 1, Data), EFI_SUCCESS);
  EXPECT_EQ(S.NonVolatileWrites, 1u);
  EXPECT_EQ(S.Set(u"V", &kVendor, 3, 1, Data), EFI_INVALID_PARAMETER);  // other attributes
  EXPECT_EQ(S.Set(u"V", &kVendor, 7, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(S.Find(u"V", kVendor), nullptr);
  EXPECT_EQ(S.Set(u"V", &kVendor, 7, 0, nullptr), EFI_NOT_FOUND);
  S.WritesReady = false;
  EXPECT_EQ(S.Set(u"V", &kVendor, 7, 1, Data), EFI_NOT_READY);
}

TEST(VariableStoreTest, GetNextVariableNameWalksInAStableOrder) {
  VariableStore S;
  S.Put(u"B", kVendor, 3, {1});
  S.Put(u"A", kVendor, 3, {1});
  CHAR16 Name[16] = {0};
  EFI_GUID Guid{};
  UINTN Size = 2;
  EXPECT_EQ(S.GetNextName(&Size, Name, &Guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
  Size = sizeof(Name);
  ASSERT_EQ(S.GetNextName(&Size, Name, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"A");
  Size = sizeof(Name);
  ASSERT_EQ(S.GetNextName(&Size, Name, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"B");
  Size = sizeof(Name);
  EXPECT_EQ(S.GetNextName(&Size, Name, &Guid), EFI_NOT_FOUND);
}

TEST(VariableStoreTest, OnlyNonVolatileVariablesReachTheNextBoot) {
  VariableStore S;
  S.Put(u"NV", kVendor, 3, {1});
  S.Put(u"Volatile", kVendor, 2, {1});
  const VariableStore Copy = VariableStore::FromJson(S.ToJson());
  VariableStore Next = Copy;
  Next.DropVolatile();
  EXPECT_NE(Next.Find(u"NV", kVendor), nullptr);
  EXPECT_EQ(Next.Find(u"Volatile", kVendor), nullptr);
}

}  // namespace
}  // namespace sim
