// The variable store answers as UEFI firmware does; the driver's variable code relies on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A write of the bytes and attributes already stored is a flash write all the same, and counted
// apart so that a report can show it; another value, a new variable, a volatile one and a
// deletion are not such writes.
TEST(VariableStoreTest, WritesOfWhatIsAlreadyStoredAreCountedApart) {
  VariableStore S;
  const UINT8 One[] = {1, 2};
  const UINT8 Other[] = {1, 3};
  EXPECT_EQ(S.Set(u"V", &kVendor, 3, 2, One), EFI_SUCCESS);  // new
  EXPECT_EQ(S.Set(u"V", &kVendor, 3, 2, One), EFI_SUCCESS);  // the same again
  EXPECT_EQ(S.Set(u"V", &kVendor, 3, 1, One), EFI_SUCCESS);  // shorter
  EXPECT_EQ(S.Set(u"V", &kVendor, 3, 1, One), EFI_SUCCESS);  // the same again
  EXPECT_EQ(S.Set(u"V", &kVendor, 3, 2, Other), EFI_SUCCESS);
  EXPECT_EQ(S.Set(u"T", &kVendor, 2, 2, One), EFI_SUCCESS);  // volatile: no flash
  EXPECT_EQ(S.Set(u"T", &kVendor, 2, 2, One), EFI_SUCCESS);
  EXPECT_EQ(S.Set(u"V", &kVendor, 3, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(S.NonVolatileWrites, 6u);
  EXPECT_EQ(S.IdenticalNonVolatileWrites, 2u);
}

// A variable stored with attributes 7 ({1}), then one SetVariable.
struct AttributeCase {
  const char *Name;
  UINT32 Attributes;
  UINTN DataSize;
  EFI_STATUS Status;
  bool Kept;        // the stored variable is still there, unchanged
  bool Misuse;      // the refusal is reported as a misuse
};

const AttributeCase kAttributeCases[] = {
    {"RewriteWithTheStoredAttributes", 7, 1, EFI_SUCCESS, false, false},
    {"RewriteWithOtherAttributes", 3, 1, EFI_INVALID_PARAMETER, true, true},
    {"DeleteWithTheStoredAttributes", 7, 0, EFI_SUCCESS, false, false},
    {"DeleteWithOtherAttributes", 3, 0, EFI_INVALID_PARAMETER, true, true},
    {"DeleteWithAttributesZero", 0, 0, EFI_SUCCESS, false, false},
    {"DataWithoutAccessAttributesDeletes", 1, 1, EFI_SUCCESS, false, false},
    {"RuntimeWithoutBootServiceAccess", 5, 1, EFI_INVALID_PARAMETER, true, true},
    {"RuntimeWithoutBootServiceAccessEvenToDelete", 4, 0, EFI_INVALID_PARAMETER, true, true},
};

void PrintTo(const AttributeCase &C, std::ostream *Out) { *Out << C.Name; }

class VariableAttributeTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(VariableAttributeTest, AStoredVariableKeepsItsAttributes) {
  const AttributeCase &C = GetParam();
  VariableStore S;
  std::vector<std::string> Misuses;
  S.OnMisuse = [&](const std::string &Rule) { Misuses.push_back(Rule); };
  S.Put(u"V", kVendor, 7, {1});
  const UINT8 Data[] = {2};
  EXPECT_EQ(S.Set(u"V", &kVendor, C.Attributes, C.DataSize, C.DataSize ? Data : nullptr), C.Status);
  const Variable *V = S.Find(u"V", kVendor);
  if (C.Kept) {
    ASSERT_NE(V, nullptr);
    EXPECT_EQ(V->Attributes, 7u);
    EXPECT_EQ(V->Data, std::vector<uint8_t>{1});
  } else if (C.DataSize != 0 && (C.Attributes & 6) != 0) {
    ASSERT_NE(V, nullptr);
    EXPECT_EQ(V->Data, std::vector<uint8_t>{2});
  } else {
    EXPECT_EQ(V, nullptr);
  }
  EXPECT_EQ(Misuses.size(), C.Misuse ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, VariableAttributeTest, ::testing::ValuesIn(kAttributeCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(VariableStoreTest, ANameAndDataOverTheLimitsAreRefusedAsAVariableDriverDoes) {
  VariableStore S;
  std::vector<std::string> Misuses;
  S.OnMisuse = [&](const std::string &Rule) { Misuses.push_back(Rule); };
  S.MaxVariableSize = 64;
  S.NonVolatileCapacity = 100;
  const std::vector<uint8_t> Data(64, 0xAA);
  // "V" and its terminator are 4 bytes: 60 bytes of data fit, 61 do not.
  EXPECT_EQ(S.Set(u"V", &kVendor, 3, 61, Data.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Misuses.size(), 1u);
  EXPECT_EQ(S.Set(u"V", &kVendor, 3, 60, Data.data()), EFI_SUCCESS);
  // A long name counts against the same limit.
  EXPECT_EQ(S.Set(std::u16string(31, u'N').c_str(), &kVendor, 3, 1, Data.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Misuses.size(), 2u);
  // The store holds 64 of its 100 bytes: another 40 do not fit (no misuse: the store is full),
  // a rewrite of the same variable does.
  EXPECT_EQ(S.Set(u"W", &kVendor, 3, 36, Data.data()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(S.Find(u"W", kVendor), nullptr);
  EXPECT_EQ(S.Set(u"V", &kVendor, 3, 60, Data.data()), EFI_SUCCESS);
  EXPECT_EQ(S.Set(u"W", &kVendor, 2, 36, Data.data()), EFI_SUCCESS);  // volatile
  EXPECT_EQ(Misuses.size(), 2u);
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
