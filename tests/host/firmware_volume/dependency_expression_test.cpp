// Dependency expressions: the text compiles to the opcodes a DXE dispatcher evaluates, decodes
// back to the same text, and evaluates as the dispatcher would; malformed text and malformed
// opcodes are refused with the place and the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "host/firmware_volume/dependency_expression.h"
#include "host/firmware_volume/ffs_format.h"

namespace firmware_volume {
namespace {

// The decoder knows the first two GUIDs by a protocol name and writes that name; it has no name
// for kOther, which comes back as its digits. The first two differ in Data1, and the evaluation
// test tells them apart by that field alone.
constexpr EFI_GUID kVariableWrite = {0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}};
constexpr EFI_GUID kRegistry = {0x0C817335, 0x77C3, 0x4743, {0x99, 0xA1, 0x94, 0x26, 0xCF, 0x17, 0xA4, 0x95}};
constexpr EFI_GUID kOther = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

// Copies the GUID as it lies in memory, the form PUSH, BEFORE and AFTER carry it in. The first
// three fields are little-endian, so kOther begins 44 33 22 11 66 55 88 77 and then runs on as
// written, 99 AA.
std::vector<uint8_t> Bytes(const EFI_GUID &G) {
  const auto *B = reinterpret_cast<const uint8_t *>(&G);
  return {B, B + sizeof(G)};
}
std::vector<uint8_t> Push(const EFI_GUID &G) {
  std::vector<uint8_t> Out = {kDepexPush};
  const std::vector<uint8_t> B = Bytes(G);
  Out.insert(Out.end(), B.begin(), B.end());
  return Out;
}
// Joins pieces of code, so that a GUID's 16 bytes can stand between single opcodes in a case.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

TEST(DependencyExpressionTest, TextCompilesToPostfixAndDecodesBack) {
  struct Case {
    const char *Text;
    std::vector<uint8_t> Code;
    // It differs from Text where the input has spare spaces, needless parentheses or a GUID in
    // digits that has a known name. Parentheses that carry the grouping stay: TRUE AND (FALSE AND
    // TRUE) puts both ANDs last, while grouping from the left would put one before the final TRUE.
    const char *Decoded;  // the canonical text
  };
  const Case Cases[] = {
      {"TRUE", {kDepexTrue, kDepexEnd}, "TRUE"},
      {"  FALSE ", {kDepexFalse, kDepexEnd}, "FALSE"},
      {"gEfiVariableWriteArchProtocolGuid", Cat({Push(kVariableWrite), {kDepexEnd}}), "gEfiVariableWriteArchProtocolGuid"},
      {"{0C817335-77C3-4743-99A1-9426CF17A495}", Cat({Push(kRegistry), {kDepexEnd}}), "gBootManagerCallbackProtocolGuid"},
      {"11223344-5566-7788-99AA-BBCCDDEEFF00 OR TRUE", Cat({Push(kOther), {kDepexTrue, kDepexOr, kDepexEnd}}),
       "11223344-5566-7788-99AA-BBCCDDEEFF00 OR TRUE"},
      // AND binds tighter than OR, NOT tighter than both.
      {"TRUE OR FALSE AND NOT TRUE", {kDepexTrue, kDepexFalse, kDepexTrue, kDepexNot, kDepexAnd, kDepexOr, kDepexEnd},
       "TRUE OR FALSE AND NOT TRUE"},
      {"(TRUE OR FALSE) AND TRUE", {kDepexTrue, kDepexFalse, kDepexOr, kDepexTrue, kDepexAnd, kDepexEnd},
       "(TRUE OR FALSE) AND TRUE"},
      {"NOT (TRUE AND FALSE)", {kDepexTrue, kDepexFalse, kDepexAnd, kDepexNot, kDepexEnd}, "NOT (TRUE AND FALSE)"},
      {"TRUE AND (FALSE AND TRUE)", {kDepexTrue, kDepexFalse, kDepexTrue, kDepexAnd, kDepexAnd, kDepexEnd},
       "TRUE AND (FALSE AND TRUE)"},
      {"((TRUE))", {kDepexTrue, kDepexEnd}, "TRUE"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    const std::vector<uint8_t> Code = CompileDepex(C.Text);
    EXPECT_EQ(Code, C.Code);
    const DecodedDepex D = DecodeDepex(Code);
    EXPECT_TRUE(D.WellFormed());
    EXPECT_EQ(D.Text, C.Decoded);
    // The text may have changed on the way, so the round trip is judged by the code, which must
    // not.
    EXPECT_EQ(CompileDepex(D.Text), Code) << "the decoded text compiles to the same code";
  }
}

TEST(DependencyExpressionTest, BadTextIsRefusedWithItsPlace) {
  struct Case {
    const char *Text;
    const char *Message;
    size_t Position;
  };
  const Case Cases[] = {
      {"", "empty", 0},
      {"TRUE AND", "ends where an operand belongs", 8},
      {"TRUE TRUE", "unexpected \"TRUE\"", 5},
      {"(TRUE OR FALSE", "\"(\" never closed", 0},
      {"TRUE )", "unexpected \")\"", 5},
      {"AND TRUE", "\"AND\" where an operand belongs", 0},
      {"gNoSuchProtocolGuid", "neither TRUE, FALSE, a GUID nor a known protocol name", 0},
      {"true", "neither", 0},
      {"6441F818-6362-4E44-B570-7DBA31DD245", "neither", 0},
      {"(TRUE AND (FALSE)", "\"(\" never closed", 0},
      {"(TRUE AND FALSE))", "unexpected \")\"", 16},
      {"NOT (TRUE FALSE)", "\"(\" never closed", 4},
      {"NOT", "ends where an operand belongs", 3},
      {"()", "\")\" where an operand belongs", 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    try {
      CompileDepex(C.Text);
      ADD_FAILURE() << "compiled";
    } catch (const DepexSyntaxError &E) {
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
      EXPECT_EQ(E.Position, C.Position);
    }
  }
}

// The text is read without recursion: nesting is bounded with a clear error, and neither a
// deep text nor a long one exhausts the stack (10,000 nested parentheses did).
TEST(DependencyExpressionTest, NestingIsBoundedAndLongTextsCompile) {
  const auto Nested = [](unsigned Depth) { return std::string(Depth, '(') + "TRUE" + std::string(Depth, ')'); };
  EXPECT_EQ(CompileDepex(Nested(kMaxDepexNesting)), (std::vector<uint8_t>{kDepexTrue, kDepexEnd}));
  for (const unsigned Depth : {kMaxDepexNesting + 1, 10000u}) {
    SCOPED_TRACE(Depth);
    try {
      CompileDepex(Nested(Depth));
      ADD_FAILURE() << "compiled";
    } catch (const DepexSyntaxError &E) {
      EXPECT_EQ(std::string(E.what()), "parentheses nested more than 64 deep at character 65");
      EXPECT_EQ(E.Position, kMaxDepexNesting);
    }
  }
  // 100,000 NOTs, and as many operands chained with AND: postfix code as the grammar gives it.
  std::string Nots;
  for (int I = 0; I < 100000; ++I) Nots += "NOT ";
  const std::vector<uint8_t> NotCode = CompileDepex(Nots + "TRUE");
  ASSERT_EQ(NotCode.size(), 100002u);
  EXPECT_EQ(NotCode[0], kDepexTrue);
  EXPECT_TRUE(std::all_of(NotCode.begin() + 1, NotCode.end() - 1, [](uint8_t B) { return B == kDepexNot; }));
  std::string Chain = "TRUE";
  for (int I = 0; I < 100000; ++I) Chain += " AND FALSE";
  const DecodedDepex D = DecodeDepex(CompileDepex(Chain));
  ASSERT_TRUE(D.WellFormed());
  EXPECT_EQ(D.Code.size(), 200002u);
  EXPECT_EQ(EvaluateDepex(D, [](const EFI_GUID &) { return true; }), false);
}

// The decoder's text of hostile code: built once at the end, so that code whose text runs to
// megabytes decodes in linear time (composing the text as each instruction came copied the
// growing text each time: quadratic, and for these inputs terabytes); past kMaxDepexTextLength
// the text is left out. A text that nests to the limit compiles back.
TEST(DependencyExpressionTest, LongCodeDecodesInLinearTime) {
  std::vector<uint8_t> Left = {kDepexTrue}, Right, Nots = {kDepexFalse};
  constexpr int kOperands = 1 << 18;
  for (int I = 0; I < kOperands; ++I) Left.insert(Left.end(), {kDepexTrue, kDepexAnd});
  Left.push_back(kDepexEnd);
  for (int I = 0; I < kOperands; ++I) Right.push_back(kDepexTrue);
  for (int I = 1; I < kOperands; ++I) Right.push_back(kDepexOr);
  Right.push_back(kDepexEnd);
  Nots.insert(Nots.end(), 2 * kOperands, kDepexNot);
  Nots.push_back(kDepexEnd);
  for (const std::vector<uint8_t> *Code : {&Left, &Right, &Nots}) {
    const DecodedDepex D = DecodeDepex(*Code);
    ASSERT_TRUE(D.WellFormed());
    EXPECT_TRUE(D.TextOmitted);
    EXPECT_TRUE(D.Text.empty());
  }
  std::vector<uint8_t> Deep;
  for (unsigned I = 0; I <= kMaxDepexNesting; ++I) Deep.push_back(kDepexTrue);
  for (unsigned I = 0; I < kMaxDepexNesting; ++I) Deep.push_back(kDepexOr);
  Deep.push_back(kDepexEnd);
  const DecodedDepex D = DecodeDepex(Deep);
  ASSERT_TRUE(D.WellFormed());
  EXPECT_FALSE(D.TextOmitted);
  EXPECT_EQ(D.Text.substr(0, 24), "TRUE OR (TRUE OR (TRUE O");
  EXPECT_EQ(CompileDepex(D.Text), Deep);
}

TEST(DependencyExpressionTest, MalformedCodeIsNamed) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Code;
    // A fragment to look for among the problems; byte positions in it count from 0, so the 0x0A
    // after one TRUE is at byte 1.
    const char *Problem;
  };
  const Case Cases[] = {
      {"no END", {kDepexTrue}, "no END"},
      {"nothing", {}, "no END"},
      {"unknown opcode", {kDepexTrue, 0x0A, kDepexEnd}, "byte 1: unknown opcode 0x0A"},
      {"PUSH cut short", {kDepexPush, 0x01, 0x02}, "PUSH with its GUID cut short"},
      {"AND of one value", {kDepexTrue, kDepexAnd, kDepexEnd}, "AND with fewer than two values"},
      {"NOT of nothing", {kDepexNot, kDepexEnd}, "NOT with nothing"},
      {"two values left", {kDepexTrue, kDepexTrue, kDepexEnd}, "END with 2 values"},
      {"bytes after END", {kDepexTrue, kDepexEnd, 0x00}, "1 bytes after END"},
      {"BEFORE not first", Cat({{kDepexTrue, kDepexBefore}, Bytes(kOther), {kDepexAnd, kDepexEnd}}),
       "BEFORE after the first instruction"},
      {"AFTER followed by more", Cat({{kDepexAfter}, Bytes(kOther), {kDepexTrue, kDepexAnd, kDepexEnd}}),
       "TRUE after AFTER"},
      {"SOR not first", {kDepexTrue, kDepexSor, kDepexEnd}, "SOR after the first instruction"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const DecodedDepex D = DecodeDepex(C.Code);
    // The checks below hold only for refused code, so a case that decodes cleanly ends the test
    // here.
    ASSERT_FALSE(D.WellFormed());
    // Malformed code may give more than one problem, so they are joined and the expected one may
    // be any of them.
    std::string All;
    for (const std::string &P : D.Problems) All += P + "\n";
    EXPECT_NE(All.find(C.Problem), std::string::npos) << All;
    EXPECT_TRUE(D.Text.empty());
    // Every protocol counts as installed here, so the false answer can come only from the code
    // being malformed.
    EXPECT_FALSE(EvaluateDepex(D, [](const EFI_GUID &) { return true; }));
  }
}

// BEFORE and SOR are well formed and have a text, but evaluation answers false for them. The
// predicate says yes to every GUID and SOR is followed by TRUE, so neither a missing protocol nor
// a false operand explains the answer.
TEST(DependencyExpressionTest, SchedulingFormsDecodeButDoNotEvaluate) {
  const DecodedDepex Before = DecodeDepex(Cat({{kDepexBefore}, Bytes(kRegistry), {kDepexEnd}}));
  ASSERT_TRUE(Before.WellFormed());
  EXPECT_EQ(Before.Text, "BEFORE gBootManagerCallbackProtocolGuid");
  EXPECT_FALSE(EvaluateDepex(Before, [](const EFI_GUID &) { return true; }));
  const DecodedDepex Sor = DecodeDepex(std::vector<uint8_t>{kDepexSor, kDepexTrue, kDepexEnd});
  ASSERT_TRUE(Sor.WellFormed());
  EXPECT_EQ(Sor.Text, "SOR TRUE");
  EXPECT_FALSE(EvaluateDepex(Sor, [](const EFI_GUID &) { return true; }));
}

TEST(DependencyExpressionTest, EvaluatesAgainstTheInstalledProtocols) {
  struct Case {
    const char *Text;
    bool WithNothing, WithVariableWrite, WithBoth;
  };
  // The last case needs both inner operators. With nothing installed the AND is false and NOT
  // makes it true; with variable write alone it is true AND NOT false, so the result is false;
  // with both, NOT false on the right becomes NOT true and the result is true again.
  const Case Cases[] = {
      {"TRUE", true, true, true},
      {"FALSE", false, false, false},
      {"gEfiVariableWriteArchProtocolGuid", false, true, true},
      {"gEfiVariableWriteArchProtocolGuid AND gBootManagerCallbackProtocolGuid", false, false, true},
      {"gEfiVariableWriteArchProtocolGuid OR gBootManagerCallbackProtocolGuid", false, true, true},
      {"NOT gBootManagerCallbackProtocolGuid", true, true, false},
      {"NOT (gEfiVariableWriteArchProtocolGuid AND NOT gBootManagerCallbackProtocolGuid)", true, false, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    const DecodedDepex D = DecodeDepex(CompileDepex(C.Text));
    // Installed protocols are kept by Data1 because EFI_GUID has no ordering for std::set.
    auto With = [&](std::set<uint32_t> Installed) {
      return EvaluateDepex(D, [&](const EFI_GUID &G) { return Installed.count(G.Data1) != 0; });
    };
    EXPECT_EQ(With({}), C.WithNothing);
    EXPECT_EQ(With({kVariableWrite.Data1}), C.WithVariableWrite);
    EXPECT_EQ(With({kVariableWrite.Data1, kRegistry.Data1}), C.WithBoth);
  }
}

}  // namespace
}  // namespace firmware_volume
