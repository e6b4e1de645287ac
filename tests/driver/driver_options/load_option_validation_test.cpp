// Driver#### validation at the byte level, and the records built from valid options. Every
// input lies in an exactly sized heap buffer, so AddressSanitizer reports any read past it.
#include <zlib.h>

#include <string>
#include <vector>

#include "driver_options/driver_option.h"
#include "sim/scenario/load_option.h"
#include "tests/driver/driver_options/driver_option_fixture.h"
#include "tests/support/driver_test.h"

namespace sim::testing {
namespace {

// A node with a Length field of our choosing, followed by Payload bytes.
Bytes RawNode(uint8_t Type, uint8_t SubType, uint16_t Length, Bytes Payload = {}) {
  return Cat({{Type, SubType, static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8)}, Payload});
}
const Bytes kPci = DevicePathNode(0x01, 0x01, {0x00, 0x1F});  // 6 bytes
const Bytes kEnd = EndNode();
// Attributes 1, FilePathListLength Fpl, description "D", then Tail.
Bytes Option(uint16_t Fpl, const Bytes &Tail) {
  return Cat({{1, 0, 0, 0, static_cast<uint8_t>(Fpl), static_cast<uint8_t>(Fpl >> 8), 'D', 0, 0, 0}, Tail});
}

struct ValidationCase {
  const char *Name;
  // The complete variable as handed to the parser, from Attributes to the last byte of optional
  // data.
  Bytes Data;
  bool Valid;
};

// Keep this table below kPci and kEnd: objects in one source file are initialised in order of
// definition, and the entries copy both. Offsets count from the start of the list. In
// LengthsAddUpToMoreThanTheList the end node starts at 6 and claims 6 bytes, reaching 12 in a list
// of 10. In ASecondHeaderPastTheList only 9 - 6 = 3 bytes remain after the first node, too few for
// a 4-byte header. In FilePathListPastTheData the list would end at byte 10 + 12 = 22 of a 20-byte
// option.
const ValidationCase kValidationCases[] = {
    {"SixBytes", {1, 0, 0, 0, 4, 0}, false},
    {"SevenBytesHalfACharacter", {1, 0, 0, 0, 4, 0, 0}, false},
    {"DescriptionWithoutNul", {1, 0, 0, 0, 4, 0, 'D', 0, 'E', 0}, false},
    {"NulStraddlingTheEnd", {1, 0, 0, 0, 4, 0, 'D', 0, 0}, false},
    {"EmptyDescriptionAndOnlyAnEndNode", Cat({{1, 0, 0, 0, 4, 0, 0, 0}, kEnd}), true},
    {"OnlyAnEndNodeOfLength4", Option(4, kEnd), true},
    {"FilePathListLength0", Option(0, kEnd), false},
    {"FilePathListPastTheData", Option(12, Cat({kPci, kEnd})), false},
    {"ANodeOfLength3BeforeTheEnd", Option(7, Cat({RawNode(1, 1, 3), kEnd})), false},
    {"ANodeOfLength0BeforeTheEnd", Option(8, Cat({RawNode(1, 1, 0), kEnd})), false},
    {"ExactFit", Option(10, Cat({kPci, kEnd})), true},
    {"ASecondHeaderPastTheList", Option(9, Cat({kPci, kEnd})), false},
    {"LengthsAddUpToMoreThanTheList", Option(10, Cat({kPci, RawNode(0x7F, 0xFF, 6)})), false},
    {"ANodeRunningPastTheList", Option(10, Cat({RawNode(1, 1, 0xFFFF), Bytes(6, 0)})), false},
    {"AHeaderHalfInsideTheList", Option(8, Cat({kPci, Bytes{0x7F, 0xFF}})), false},
    {"NoEndNodeInsideTheList", Option(6, Cat({kPci, kEnd})), false},
    {"EndNodeOfLength0Alone", Option(4, RawNode(0x7F, 0xFF, 0)), false},
    // An end node's Length is exactly 4: shorter ones would be handed to LocateDevicePath and
    // LoadImage, which walk them wrongly or not at all.
    {"EndNodeLengthBelow4AfterANode", Option(10, Cat({kPci, RawNode(0x7F, 0xFF, 2)})), false},
    {"EndNodeOfLength3Alone", Option(4, RawNode(0x7F, 0xFF, 3)), false},
    {"EndNodeOfLength5", Option(5, Cat({RawNode(0x7F, 0xFF, 5), Bytes{0}})), false},
    {"EndNodeLengthRunningPastTheList", Option(4, RawNode(0x7F, 0xFF, 8)), false},
    {"EndOfInstanceIsAnOrdinaryNode", Option(14, Cat({kPci, RawNode(0x7F, 0x01, 4), kEnd})), true},
    {"EndOfInstanceOfLength2IsTooShort", Option(10, Cat({RawNode(0x7F, 0x01, 2), kEnd, Bytes{0, 0}})), false},
    {"OnlyTheFirstPathIsWalked", Option(12, Cat({kEnd, RawNode(1, 1, 2), Bytes{0, 0, 0, 0}})), true},
    {"OptionalDataAfterTheList", Option(4, Cat({kEnd, Bytes{1, 2, 3}})), true},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of the struct.
void PrintTo(const ValidationCase &C, std::ostream *Out) { *Out << C.Name; }

// DriverTest already supplies the GoogleTest fixture base, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class ValidationTest : public DriverTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(ValidationTest, AcceptsOnlyOptionsInsideTheirBytes) {
  const ValidationCase &C = GetParam();
  // Exactly sized: a read past the data is reported.
  const std::unique_ptr<uint8_t[]> Data(new uint8_t[C.Data.size()]);
  std::copy(C.Data.begin(), C.Data.end(), Data.get());
  // The plain check and the parser get the same bytes, so the two cannot come to different
  // verdicts on a case unnoticed.
  EXPECT_EQ(IsValidLoadOption(Data.get(), C.Data.size()), C.Valid ? TRUE : FALSE);

  // The attach has to come before the parse, whose buffers are counted in Platform.Pool() below.
  Platform.AttachDriverGlobals();
  PLATFORM_DRIVER_OPTION *Option = nullptr;
  const EFI_STATUS Status = ParseDriverOption(C.Data.size(), Data.get(), 7, &Option);
  EXPECT_EQ(Status, C.Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
  if (!C.Valid) {
    EXPECT_EQ(Option, nullptr);
    // Zero allocations, not merely zero outstanding: a bad option has to be refused before the
    // first buffer is taken, not cleaned up afterwards.
    EXPECT_EQ(Platform.Pool().Allocations(), 0u);
  }
  // In the rejected cases Option is null here, so the call also exercises freeing a null record.
  FreeDriverOption(Option);
}

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Bytes, ValidationTest, ::testing::ValuesIn(kValidationCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

class DriverOptionRecordTest : public DriverTest {
 protected:
  void SetUp() override { Platform.AttachDriverGlobals(); }
  PLATFORM_DRIVER_OPTION *Parse(const Bytes &Data, UINT16 Number = 1) {
    PLATFORM_DRIVER_OPTION *Option = nullptr;
    // EXPECT is used because the ASSERT macros cannot return from a function with a result. After
    // a failed parse the test runs on with whatever Option holds, which starts as null. The caller
    // frees the record.
    EXPECT_EQ(ParseDriverOption(Data.size(), Data.data(), Number, &Option), EFI_SUCCESS);
    return Option;
  }
};

TEST_F(DriverOptionRecordTest, TheRecordOwnsCopiesOfEveryPart) {
  const Bytes Path = Cat({kPci, kEnd});
  // The parts add up to 4 + 2 + 8 + 10 + 6 = 30 bytes, the size expected for the variable copy
  // below.
  const Bytes Data = BuildLoadOption(0x3, u"Net", Path, {9, 8, 7, 6, 5, 4});
  PLATFORM_DRIVER_OPTION *Option = Parse(Data, 0x000A);
  ASSERT_NE(Option, nullptr);
  EXPECT_EQ(Option->OptionNumber, 0x000A);
  EXPECT_EQ(Option->Kind, 2u);
  EXPECT_EQ(Option->Attributes, 3u);
  // The size is in bytes and includes the terminator: (3 + 1) * 2 = 8.
  EXPECT_EQ(Option->DescriptionSize, 8u);
  EXPECT_EQ(std::u16string(Option->Description), u"Net");
  EXPECT_EQ(Option->FilePathListLength, Path.size());
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(Option->FilePathList), reinterpret_cast<uint8_t *>(Option->FilePathList) + Path.size()), Path);
  EXPECT_EQ(Option->DevicePathCount, 1u);
  EXPECT_EQ(Option->OptionalDataSize, 6u);
  EXPECT_EQ(Bytes(static_cast<uint8_t *>(Option->OptionalData), static_cast<uint8_t *>(Option->OptionalData) + 6), (Bytes{9, 8, 7, 6, 5, 4}));
  EXPECT_EQ(Option->VariableSize, Data.size());
  EXPECT_EQ(Bytes(static_cast<uint8_t *>(Option->Variable), static_cast<uint8_t *>(Option->Variable) + Data.size()), Data);
  // The checksum covers the whole variable, header and optional data included, not just the path.
  EXPECT_EQ(Option->Crc32, crc32(0, Data.data(), static_cast<uInt>(Data.size())));
  EXPECT_EQ(Option->Next, nullptr);
  // Five pool buffers of their own, exactly sized.
  EXPECT_EQ(Platform.Pool().SizeOf(Option), sizeof(PLATFORM_DRIVER_OPTION));
  // Each size is looked up by the pointer itself, so a field that merely pointed into the Variable
  // copy would not pass as a buffer of its own.
  EXPECT_EQ(Platform.Pool().SizeOf(Option->Description), 8u);
  EXPECT_EQ(Platform.Pool().SizeOf(Option->FilePathList), Path.size());
  EXPECT_EQ(Platform.Pool().SizeOf(Option->OptionalData), 6u);
  EXPECT_EQ(Platform.Pool().SizeOf(Option->Variable), Data.size());
  FreeDriverOption(Option);
}

TEST_F(DriverOptionRecordTest, OptionsDifferingInOneOptionalByteHaveTheirOwnCrcAndCopies) {
  const Bytes A = BuildLoadOption(1, u"A", kEnd, {1, 2, 3});
  // Only the last byte differs. CRC-32 detects every change confined to 32 adjacent bits, so the
  // two checksums are certain to differ.
  const Bytes B = BuildLoadOption(1, u"A", kEnd, {1, 2, 4});
  PLATFORM_DRIVER_OPTION *First = Parse(A);
  PLATFORM_DRIVER_OPTION *Second = Parse(B);
  EXPECT_NE(First->Crc32, Second->Crc32);
  // This compares addresses, not contents. Both records must still be allocated here, since a
  // freed buffer's address could be handed out again.
  EXPECT_NE(First->OptionalData, Second->OptionalData);
  EXPECT_EQ(static_cast<uint8_t *>(First->OptionalData)[2], 3);
  EXPECT_EQ(static_cast<uint8_t *>(Second->OptionalData)[2], 4);
  FreeDriverOption(First);
  FreeDriverOption(Second);
}

TEST_F(DriverOptionRecordTest, DevicePathsAreCountedUntilANodeOfType0OrTooShort) {
  // Each path has a valid first part, so parsing succeeds whatever follows its end node. The count
  // goes up at an end node of the entire path, not at an end of instance: kPci, kEnd, kPci, kEnd
  // gives 2, while an instance end between two nodes leaves it at 1. A node of type 0 or of length
  // 2 stops the count, so the end node behind it is not counted.
  const struct {
    Bytes Path;
    UINTN Count;
  } Cases[] = {
      {kEnd, 1},
      {Cat({kPci, kEnd, kPci, kEnd}), 2},
      {Cat({kPci, RawNode(0x7F, 0x01, 4), kPci, kEnd}), 1},
      {Cat({kEnd, RawNode(0, 1, 4), kEnd}), 1},
      {Cat({kEnd, RawNode(1, 1, 2), kEnd}), 1},
      {Cat({kEnd, kEnd, Bytes{0x7F, 0xFF}}), 2},  // a trailing half header is not read
  };
  for (const auto &C : Cases) {
    PLATFORM_DRIVER_OPTION *Option = Parse(BuildLoadOption(1, u"P", C.Path));
    ASSERT_NE(Option, nullptr);
    EXPECT_EQ(Option->DevicePathCount, C.Count) << HexBytes(C.Path.data(), C.Path.size());
    FreeDriverOption(Option);
  }
}

TEST_F(DriverOptionRecordTest, NoOptionalDataMeansNoBuffer) {
  PLATFORM_DRIVER_OPTION *Option = Parse(BuildLoadOption(1, u"A", Cat({kPci, kEnd})));
  EXPECT_EQ(Option->OptionalDataSize, 0u);
  EXPECT_EQ(Option->OptionalData, nullptr);
  // The four are the record, the description, the file path list and the whole variable.
  EXPECT_EQ(Platform.Pool().Outstanding(), 4u);
  FreeDriverOption(Option);
}

// Allocations in order: the record, the description, the file path list, the optional data
// and the whole variable. Any of them failing frees what was taken and leaves *Option alone.
TEST_F(DriverOptionRecordTest, EveryFailedAllocationFreesWhatWasTaken) {
  // The single optional byte matters: without it the parser would take only four buffers, and the
  // pass with N = 5 would find no allocation to fail.
  const Bytes Data = BuildLoadOption(1, u"A", kEnd, {5});
  for (uint64_t N = 1; N <= 5; ++N) {
    SCOPED_TRACE(N);
    Platform.Pool().FailNth(N);
    // A non-null marker, never dereferenced, tells an untouched pointer from one that was reset to
    // null.
    PLATFORM_DRIVER_OPTION *Option = reinterpret_cast<PLATFORM_DRIVER_OPTION *>(0x1);
    EXPECT_EQ(ParseDriverOption(Data.size(), Data.data(), 1, &Option), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Option, reinterpret_cast<PLATFORM_DRIVER_OPTION *>(0x1));
    EXPECT_EQ(Platform.Pool().Outstanding(), 0u);
  }
  Platform.Pool().FailNth(0);
  // The same bytes parse once no failure is set, which shows that the errors above came from the
  // allocations and not from the data.
  FreeDriverOption(Parse(Data));
}

}  // namespace
}  // namespace sim::testing
