// Device path measuring and load option bounds. Paths are placed at the very end of
// exactly sized heap blocks, so that AddressSanitizer reports any read past the bytes given.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "lib/device_path_checks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Node of Type/SubType whose Length field says Length, with Length - 4 data bytes (or none
// when Length is below 4).
Bytes Node(uint8_t Type, uint8_t SubType, uint16_t Length) {
  Bytes N = {Type, SubType, static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8)};
  // Lengths 0 to 4 keep the bare four-byte header, so the Length field itself can be read even
  // when it claims less than a header.
  if (Length > 4) N.resize(Length, 0x5A);
  return N;
}
Bytes Pci() { return Node(1, 1, 6); }
// A Length other than 4 makes an end node that is recognised by type and subtype but is not well
// formed.
Bytes End(uint16_t Length = 4) { return Node(0x7F, 0xFF, Length); }
Bytes EndInstance() { return Node(0x7F, 0x01, 4); }

Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes &P : Parts) All.insert(All.end(), P.begin(), P.end());
  return All;
}

// The bytes in a heap block of exactly their size.
class ExactBlock {
 public:
  // An empty input still gets a one-byte block, while Size() keeps reporting 0.
  explicit ExactBlock(const Bytes &B) : Size_(B.size()), Data_(new uint8_t[B.size() == 0 ? 1 : B.size()]) {
    // The data pointer of an empty vector may be null, which memcpy does not allow even for zero
    // bytes.
    if (!B.empty()) std::memcpy(Data_.get(), B.data(), B.size());
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path() const { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data_.get()); }
  const VOID *Data() const { return Data_.get(); }
  size_t Size() const { return Size_; }

 private:
  size_t Size_;
  std::unique_ptr<uint8_t[]> Data_;
};

struct PathCase {
  const char *Name;
  Bytes Path;
  // A limit on where nodes may begin, not on the size of the path. It is passed on its own and
  // need not match the block, so several cases set it far beyond the bytes present.
  UINTN Bound;
  // Zero stands for a path that could not be measured within Bound.
  UINTN SizeWithinBound;
  bool WellFormed;
  // Zero whenever WellFormed is false; otherwise the full length including the end node, whatever
  // Bound says.
  UINTN TotalSize;
};

void PrintTo(const PathCase &C, std::ostream *Os) { *Os << C.Name; }

class DevicePathSizeTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePathSizeTest, MeasuresThePath) {
  const PathCase &C = GetParam();
  // One block serves all three functions, so their differing answers come from their rules and not
  // from their input.
  const ExactBlock Block(C.Path);
  EXPECT_EQ(DevicePathSizeWithinBound(Block.Path(), C.Bound), C.SizeWithinBound);
  EXPECT_EQ(DevicePathIsWellFormed(Block.Path()), C.WellFormed ? TRUE : FALSE);
  EXPECT_EQ(DevicePathTotalSize(Block.Path()), C.TotalSize);
}

// Nodes of 40 bytes begin at 0 and 40. Bound 40 refuses the second, as 40 is not below 40, and
// gives 0; bound 41 admits it and gives 40 + 40 + 4 = 84. An end node may lie at the bound:
// OneNode has it at 6 with bound 6 and measures 10. EndOfLength8 still measures 6 + 4 = 10 within
// the bound, because the end node counts as four bytes there, yet it is not well formed.
// LongestNode gives 0xFFFF + 4 = 0x10003, so a size must not be kept in 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevicePathSizeTest,
    ::testing::Values(
        PathCase{"EndAloneBound0", End(), 0, 4, true, 4},
        PathCase{"EndAloneBound100", End(), 100, 4, true, 4},
        PathCase{"OneNode", Concat({Pci(), End()}), 6, 10, true, 10},
        // The end node's own Length only matters for well-formedness.
        PathCase{"EndOfLength8", Concat({Pci(), End(8)}), 100, 10, false, 0},
        PathCase{"Length0", Concat({Node(1, 1, 0), End()}), 100, 0, false, 0},
        PathCase{"Length1", Concat({Node(1, 1, 1), End()}), 100, 0, false, 0},
        PathCase{"Length2", Concat({Node(1, 1, 2), End()}), 100, 0, false, 0},
        PathCase{"Length3", Concat({Node(1, 1, 3), End()}), 100, 0, false, 0},
        PathCase{"Length3AfterAGoodNode", Concat({Pci(), Node(1, 1, 3), End()}), 100, 0, false, 0},
        // Only the nodes before the end node must begin inside the bound.
        PathCase{"BigNodeBoundAtItsEnd", Concat({Node(1, 1, 70), End()}), 70, 74, true, 74},
        PathCase{"BigNodeBoundInsideIt", Concat({Node(1, 1, 70), End()}), 10, 74, true, 74},
        PathCase{"SecondNodeStartsAtBound", Concat({Node(1, 1, 40), Node(1, 1, 40), End()}), 40, 0, true, 84},
        PathCase{"SecondNodeStartsInsideBound", Concat({Node(1, 1, 40), Node(1, 1, 40), End()}), 41, 84, true, 84},
        PathCase{"Bound0WithANode", Concat({Pci(), End()}), 0, 0, true, 10},
        // End-of-instance nodes are walked over and counted.
        PathCase{"TwoInstances", Concat({Pci(), EndInstance(), Pci(), End()}), 100, 20, true, 20},
        PathCase{"InstanceEndOfLength8IsAnOrdinaryNode", Concat({Node(0x7F, 0x01, 8), End()}), 100, 12, true, 12},
        PathCase{"LongestNode", Concat({Node(3, 10, 0xFFFF), End()}), 1, 0x10003, true, 0x10003}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// A null path is an answerable question for all three functions, not a precondition the caller
// must rule out.
TEST(DevicePathChecksTest, NullPathsMeasureZero) {
  EXPECT_EQ(DevicePathSizeWithinBound(nullptr, 100), 0u);
  EXPECT_EQ(DevicePathTotalSize(nullptr), 0u);
  EXPECT_EQ(DevicePathIsWellFormed(nullptr), FALSE);
}

// ---- LoadOptionBoundsCheck ------------------------------------------------------------------

// Attributes, FilePathListLength, the description as UCS-2 with its NUL, the file path and
// optional data.
Bytes LoadOption(uint16_t FilePathListLength, const std::u16string &Description, const Bytes &FilePath,
                 const Bytes &OptionalData = {}) {
  // FilePathListLength is stored as given, never computed from FilePath, so that cases can make
  // the two disagree.
  Bytes B = {1, 0, 0, 0, static_cast<uint8_t>(FilePathListLength), static_cast<uint8_t>(FilePathListLength >> 8)};
  // Each character takes two bytes, low byte first; u"Disk" with its terminator therefore takes
  // 10.
  for (char16_t C : Description) {
    B.push_back(static_cast<uint8_t>(C));
    B.push_back(static_cast<uint8_t>(C >> 8));
  }
  B.push_back(0);
  B.push_back(0);
  B.insert(B.end(), FilePath.begin(), FilePath.end());
  B.insert(B.end(), OptionalData.begin(), OptionalData.end());
  return B;
}

Bytes Truncated(Bytes B, size_t Size) {
  // A Size above the current one would pad with zeros instead of cutting, so callers pass at most
  // the full length.
  B.resize(Size);
  return B;
}

struct OptionCase {
  const char *Name;
  Bytes Option;  // exactly the Size bytes handed to the check
  EFI_STATUS Expected;
};

void PrintTo(const OptionCase &C, std::ostream *Os) { *Os << C.Name; }

class DevicePathLoadOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(DevicePathLoadOptionTest, ChecksWithinSize) {
  const OptionCase &C = GetParam();
  const ExactBlock Block(C.Option);
  // The size passed is the exact block size, so a check that trusts a length inside the option
  // over Size reads outside the block.
  EXPECT_EQ(LoadOptionBoundsCheck(Block.Data(), Block.Size()), C.Expected);
}

// Ten bytes: the PCI node at offsets 0 to 5 and the end node at 6 to 9.
const Bytes kPciPath = Concat({Pci(), End()});

// With description u"A" the path starts at byte 6 + 4 = 10. Four spare bytes make the option 10 +
// 10 + 4 = 24 bytes, so a list length of 14 just fits and 15 does not. A list length of 1 passes,
// because the only node before the end node begins at 0; a length of 6 fails when a second node
// begins at 6. A list length of 0 is accepted for a lone end node, where IsValidLoadOption refuses
// it, so the two checks are not interchangeable.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevicePathLoadOptionTest,
    ::testing::Values(
        OptionCase{"EmptyDescriptionEndOnlySize12", LoadOption(4, u"", End()), EFI_SUCCESS},
        OptionCase{"EmptyDescriptionEndOnlySize13", LoadOption(4, u"", End(), {0xEE}), EFI_SUCCESS},
        OptionCase{"EndNodeCutBySize11", Truncated(LoadOption(4, u"", End()), 11), EFI_INVALID_PARAMETER},
        OptionCase{"FilePathListLength0EndOnly", LoadOption(0, u"", End()), EFI_SUCCESS},
        OptionCase{"FilePathListLength0WithANode", LoadOption(0, u"Disk", kPciPath), EFI_INVALID_PARAMETER},
        OptionCase{"TypicalOption", LoadOption(10, u"Windows Boot Manager", kPciPath, {1, 2, 3}), EFI_SUCCESS},
        OptionCase{"DescriptionWithoutNul", Bytes{1, 0, 0, 0, 4, 0, 'A', 0, 'B', 0, 'C'}, EFI_INVALID_PARAMETER},
        OptionCase{"DescriptionNulCutInHalf", Bytes{1, 0, 0, 0, 4, 0, 'A', 0, 0}, EFI_INVALID_PARAMETER},
        OptionCase{"DescriptionFillsSize", Truncated(LoadOption(4, u"AB", End()), 12), EFI_INVALID_PARAMETER},
        // A node header that lies partly beyond Size is not read.
        OptionCase{"NodeHeaderCutBySize", Truncated(LoadOption(10, u"A", kPciPath), 8 + 2 + 2), EFI_INVALID_PARAMETER},
        OptionCase{"NodeLengthJumpsPastSize", LoadOption(200, u"A", Bytes{1, 1, 0xFF, 0xFF, 0, 0}), EFI_INVALID_PARAMETER},
        OptionCase{"NodeLengthBelow4", LoadOption(10, u"A", Concat({Node(1, 1, 3), End()})), EFI_INVALID_PARAMETER},
        OptionCase{"NoEndNodeBeforeSize", LoadOption(12, u"A", Concat({Pci(), Pci()})), EFI_INVALID_PARAMETER},
        // The path may run past FilePathListLength when its nodes begin inside it.
        OptionCase{"PathRunsPastFilePathListLength", LoadOption(1, u"A", kPciPath), EFI_SUCCESS},
        OptionCase{"NodeBeginsAtFilePathListLength", LoadOption(6, u"A", Concat({Pci(), Pci(), End()})),
                   EFI_INVALID_PARAMETER},
        // FilePathListLength may exceed the real path when that many bytes fit.
        OptionCase{"FilePathListLengthLongerButFits", LoadOption(14, u"A", kPciPath, {0, 0, 0, 0}), EFI_SUCCESS},
        OptionCase{"FilePathListLengthLongerThanSize", LoadOption(15, u"A", kPciPath, {0, 0, 0, 0}),
                   EFI_INVALID_PARAMETER},
        OptionCase{"FilePathListLengthHuge", LoadOption(0xFFFF, u"A", kPciPath), EFI_INVALID_PARAMETER}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(DevicePathLoadOptionBoundsTest, BelowSevenBytesNothingIsRead) {
  // Any read through this pointer would fault.
  const VOID *Unreadable = reinterpret_cast<const VOID *>(uintptr_t{16});
  // These sizes have to be refused from Size alone, before the first field is looked at.
  for (UINTN Size = 0; Size < 7; ++Size) EXPECT_EQ(LoadOptionBoundsCheck(Unreadable, Size), EFI_INVALID_PARAMETER);
}

TEST(DevicePathLoadOptionBoundsTest, EveryTruncationOfAValidOptionIsRejectedWithoutReadingPastIt) {
  // The option is 6 + 10 + 10 = 26 bytes, so the loop covers sizes 0 to 25 and cuts inside every
  // field in turn, the last time one byte short of a complete end node.
  const Bytes Option = LoadOption(10, u"Disk", kPciPath);
  for (size_t Size = 0; Size < Option.size(); ++Size) {
    // A new block for each size puts the end of the heap memory right at the cut; a shorter Size
    // over the full buffer would hide an overread.
    const ExactBlock Block(Truncated(Option, Size));
    EXPECT_EQ(LoadOptionBoundsCheck(Block.Data(), Size), EFI_INVALID_PARAMETER) << "Size " << Size;
  }
  const ExactBlock Whole(Option);
  // The uncut option passes, so truncation is the only reason for the rejections above.
  EXPECT_EQ(LoadOptionBoundsCheck(Whole.Data(), Whole.Size()), EFI_SUCCESS);
}

}  // namespace
