/*
 * Converts dependency expressions between infix text and the postfix byte code of firmware
 * volumes, and evaluates them. CompileDepex parses text into bytes; DecodeDepex runs the bytes
 * over a stack of text fragments to rebuild the infix form and list the problems it meets.
 * EvaluateDepex runs the decoded instructions over a stack of truth values and depends on the
 * checks DecodeDepex made. Compiling and decoding share the table in KnownProtocols, so a name
 * printed by one is understood by the other.
 */
#include "host/firmware_volume/dependency_expression.h"

#include <cctype>
#include <cstring>

#include "host/firmware_volume/ffs_format.h"
#include "host/json/value_readers.h"

namespace firmware_volume {
namespace {

// ---- Compiling -----------------------------------------------------------------------------
// Recursive descent over the text, emitting postfix code as each operand is complete.
class Compiler {
 public:
  explicit Compiler(const std::string &Text) : Text_(Text) {}

  // "TRUE OR NOT FALSE" becomes TRUE, FALSE, NOT, OR, END. Text left over after a complete
  // expression, such as a second operand without an operator or a stray ")", is an error at its
  // position.
  std::vector<uint8_t> Run() {
    Skip();
    if (Pos_ == Text_.size()) throw DepexSyntaxError("empty dependency expression", Pos_);
    Or();
    if (Pos_ != Text_.size()) throw DepexSyntaxError("unexpected \"" + Word() + "\"", Pos_);
    Code_.push_back(kDepexEnd);
    return Code_;
  }

 private:
  // Runs at the start and after each token taken, so Pos_ rests on the start of a token or at the
  // end of the text. The cast is needed because isspace is undefined for negative char values.
  void Skip() {
    while (Pos_ < Text_.size() && std::isspace(static_cast<unsigned char>(Text_[Pos_]))) ++Pos_;
  }
  // The token at Pos_: a parenthesis, or a run of characters up to a space or parenthesis.
  std::string Word() const {
    if (Pos_ < Text_.size() && (Text_[Pos_] == '(' || Text_[Pos_] == ')')) return std::string(1, Text_[Pos_]);
    size_t End = Pos_;
    while (End < Text_.size() && !std::isspace(static_cast<unsigned char>(Text_[End])) && Text_[End] != '(' &&
           Text_[End] != ')') {
      ++End;
    }
    return Text_.substr(Pos_, End - Pos_);
  }
  // Compares whole words, so "ORDER" is not taken as "OR". Case matters, and at the end of the
  // text Word is empty and matches no token.
  bool Take(const std::string &Token) {
    if (Word() != Token) return false;
    Pos_ += Token.size();
    Skip();
    return true;
  }

  // Or calls And, which calls Not, so OR binds loosest and NOT tightest. The operator is emitted
  // after its right operand, which groups equal operators from the left: "A OR B AND C" gives A B
  // C AND OR, and "A OR B OR C" gives A B OR C OR.
  void Or() {
    And();
    while (Take("OR")) {
      And();
      Code_.push_back(kDepexOr);
    }
  }
  void And() {
    Not();
    while (Take("AND")) {
      Not();
      Code_.push_back(kDepexAnd);
    }
  }
  void Not() {
    if (Take("NOT")) {
      // Calls itself so that NOT can be repeated: "NOT NOT TRUE" gives TRUE NOT NOT.
      Not();
      Code_.push_back(kDepexNot);
      return;
    }
    Operand();
  }
  void Operand() {
    // Kept so that an unclosed parenthesis is reported where it opened, not where the text ran
    // out.
    const size_t Start = Pos_;
    if (Pos_ == Text_.size()) throw DepexSyntaxError("expression ends where an operand belongs", Pos_);
    // Parentheses emit no code; they only restart at the loosest level, and the order of the
    // emitted operators keeps the grouping.
    if (Take("(")) {
      Or();
      if (!Take(")")) throw DepexSyntaxError("\"(\" never closed", Start);
      return;
    }
    if (Take("TRUE")) {
      Code_.push_back(kDepexTrue);
      return;
    }
    if (Take("FALSE")) {
      Code_.push_back(kDepexFalse);
      return;
    }
    const std::string Token = Word();
    // Operators get their own message here, before they could be reported as unknown protocol
    // names.
    if (Token == ")" || Token == "AND" || Token == "OR") {
      throw DepexSyntaxError("\"" + Token + "\" where an operand belongs", Pos_);
    }
    std::optional<EFI_GUID> Guid = jsonvalues::ParseGuidText(Token);
    // A protocol name must match exactly, and a match takes precedence over the GUID reading of
    // the token.
    for (const auto &[Name, Value] : KnownProtocols()) {
      if (Name == Token) Guid = Value;
    }
    if (!Guid) {
      throw DepexSyntaxError("\"" + Token + "\" is neither TRUE, FALSE, a GUID nor a known protocol name", Pos_);
    }
    Take(Token);
    Code_.push_back(kDepexPush);
    // Copies the GUID as it lies in memory, so a PUSH takes 17 bytes: the opcode and 16 GUID
    // bytes. DecodeDepex reads it back the same way.
    const auto *G = reinterpret_cast<const uint8_t *>(&*Guid);
    Code_.insert(Code_.end(), G, G + sizeof(EFI_GUID));
  }

  const std::string &Text_;
  size_t Pos_ = 0;
  std::vector<uint8_t> Code_;
};

// ---- Decoding ------------------------------------------------------------------------------
bool IsSchedulingOpcode(uint8_t Opcode) { return Opcode == kDepexBefore || Opcode == kDepexAfter || Opcode == kDepexSor; }

std::string OpcodeName(uint8_t Opcode) {
  switch (Opcode) {
    case kDepexBefore: return "BEFORE";
    case kDepexAfter: return "AFTER";
    case kDepexPush: return "PUSH";
    case kDepexAnd: return "AND";
    case kDepexOr: return "OR";
    case kDepexNot: return "NOT";
    case kDepexTrue: return "TRUE";
    case kDepexFalse: return "FALSE";
    case kDepexEnd: return "END";
    case kDepexSor: return "SOR";
    default: {
      char Buf[16];
      std::snprintf(Buf, sizeof(Buf), "opcode 0x%02X", Opcode);
      return Buf;
    }
  }
}

// Operands of the infix text, with the precedence of their outermost operator, so that
// parentheses appear only where they are needed.
enum class Binding { Or, And, Atom };
struct Operand {
  std::string Text;
  // Compared with <, so the enumerators must stay ordered from loosest to tightest.
  Binding Level;
};
std::string Wrap(const Operand &O, Binding AtLeast) { return O.Level < AtLeast ? "(" + O.Text + ")" : O.Text; }

}  // namespace

std::vector<uint8_t> CompileDepex(const std::string &Text) { return Compiler(Text).Run(); }

// Decoding goes on after stack errors, so one pass can report several problems, but stops at a
// truncated GUID or an unknown opcode. Text is filled in only when there are no problems.
DecodedDepex DecodeDepex(std::span<const uint8_t> Bytes) {
  DecodedDepex Out;
  std::vector<Operand> Stack;
  bool Ended = false;
  bool Scheduling = false;  // BEFORE or AFTER: only END may follow
  std::string Prefix;       // "SOR "
  size_t At = 0;
  // Captures At by reference: inside the loop that is the offset of the current instruction,
  // because At moves on only at the end of a pass.
  auto Problem = [&](const std::string &Text) { Out.Problems.push_back("byte " + std::to_string(At) + ": " + Text); };

  while (At < Bytes.size() && !Ended) {
    DepexInstruction I;
    I.Offset = At;
    I.Opcode = Bytes[At];
    const bool First = Out.Code.empty();
    if (I.Opcode == kDepexBefore || I.Opcode == kDepexAfter || I.Opcode == kDepexPush) {
      // At is below the size here, so the subtraction cannot wrap. A PUSH with 10 bytes left,
      // itself included, has 9 for its GUID and is cut short.
      if (Bytes.size() - At - 1 < sizeof(EFI_GUID)) {
        Problem(OpcodeName(I.Opcode) + " with its GUID cut short");
        At = Bytes.size();
        break;
      }
      EFI_GUID G;
      std::memcpy(&G, Bytes.data() + At + 1, sizeof(G));
      I.Guid = G;
    }
    if (IsSchedulingOpcode(I.Opcode) && !First) Problem(OpcodeName(I.Opcode) + " after the first instruction");
    if (Scheduling && I.Opcode != kDepexEnd) Problem(OpcodeName(I.Opcode) + " after " + OpcodeName(Out.Code[0].Opcode));
    switch (I.Opcode) {
      case kDepexBefore:
      case kDepexAfter:
        Scheduling = true;
        // Pushed like a value so that the END check finds exactly one entry.
        Stack.push_back({OpcodeName(I.Opcode) + " " + ProtocolName(*I.Guid), Binding::Atom});
        break;
      case kDepexSor:
        // SOR leaves the stack alone and is put in front of the finished text. The compiler has no
        // SOR, BEFORE or AFTER, so text with these does not compile back.
        Prefix = "SOR ";
        break;
      case kDepexPush:
        Stack.push_back({ProtocolName(*I.Guid), Binding::Atom});
        break;
      case kDepexTrue:
      case kDepexFalse:
        Stack.push_back({OpcodeName(I.Opcode), Binding::Atom});
        break;
      case kDepexNot:
        if (Stack.empty()) {
          Problem("NOT with nothing on the stack");
          break;
        }
        // The result counts as an atom since NOT binds tighter than AND and OR: "A AND B" becomes
        // "NOT (A AND B)", which needs no further parentheses as an operand.
        Stack.back() = {"NOT " + Wrap(Stack.back(), Binding::Atom), Binding::Atom};
        break;
      case kDepexAnd:
      case kDepexOr: {
        if (Stack.size() < 2) {
          Problem(OpcodeName(I.Opcode) + " with fewer than two values on the stack");
          Stack.clear();
          break;
        }
        // The right operand was pushed last, so it comes off first. A B OR C AND becomes "(A OR B)
        // AND C", while A B C AND AND becomes "A AND (B AND C)".
        const Operand Right = Stack.back();
        Stack.pop_back();
        const Operand Left = Stack.back();
        const Binding Level = I.Opcode == kDepexAnd ? Binding::And : Binding::Or;
        // AND binds tighter than OR; a right operand of the same level keeps its parentheses,
        // so that the text compiles back to the same code.
        Stack.back() = {Wrap(Left, Level) + " " + OpcodeName(I.Opcode) + " " +
                            (Right.Level <= Level ? "(" + Right.Text + ")" : Right.Text),
                        Level};
        break;
      }
      case kDepexEnd:
        Ended = true;
        if (Stack.size() != 1) Problem("END with " + std::to_string(Stack.size()) + " values on the stack, not one");
        break;
      default:
        Problem("unknown " + OpcodeName(I.Opcode));
        // The length of an unknown instruction is not known, so the next one cannot be found. The
        // continue also keeps it out of Code.
        At = Bytes.size();
        continue;
    }
    At += 1 + (I.Guid ? sizeof(EFI_GUID) : 0);
    Out.Code.push_back(I);
  }
  // A truncated GUID or an unknown opcode also leaves Ended false; the second test avoids
  // reporting a missing END on top of them. Empty input arrives here and gives "byte 0: no END".
  if (!Ended && Out.Problems.empty()) Problem("no END");
  if (Ended && At < Bytes.size()) Problem(std::to_string(Bytes.size() - At) + " bytes after END");
  // With no problems recorded, END found exactly one value, so Stack.back() exists.
  if (Out.Problems.empty()) Out.Text = Prefix + Stack.back().Text;
  return Out;
}

std::string DepexInstructionText(const DepexInstruction &I) {
  std::string Text = OpcodeName(I.Opcode);
  if (I.Guid) {
    const std::string Name = ProtocolName(*I.Guid);
    const std::string Guid = GuidText(*I.Guid);
    // ProtocolName returns the GUID text itself for an unknown GUID; the comparison avoids
    // printing it twice.
    Text += " " + Guid + (Name != Guid ? " (" + Name + ")" : "");
  }
  return Text;
}

// Gives no value for code that is not well formed, for empty code, and for code starting with
// BEFORE, AFTER or SOR. The loop does not test the stack depth, so Depex should come from
// DecodeDepex. Installed is called for each PUSH, even when the other operand already settles an
// AND or OR.
std::optional<bool> EvaluateDepex(const DecodedDepex &Depex, const std::function<bool(const EFI_GUID &)> &Installed) {
  if (!Depex.WellFormed() || Depex.Code.empty() || IsSchedulingOpcode(Depex.Code.front().Opcode)) return std::nullopt;
  std::vector<bool> Stack;
  for (const DepexInstruction &I : Depex.Code) {
    switch (I.Opcode) {
      case kDepexPush: Stack.push_back(Installed(*I.Guid)); break;
      case kDepexTrue: Stack.push_back(true); break;
      case kDepexFalse: Stack.push_back(false); break;
      case kDepexNot: Stack.back() = !Stack.back(); break;
      case kDepexAnd:
      case kDepexOr: {
        const bool Right = Stack.back();
        Stack.pop_back();
        Stack.back() = I.Opcode == kDepexAnd ? (Stack.back() && Right) : (Stack.back() || Right);
        break;
      }
      default: break;  // END
    }
  }
  return Stack.back();
}

// Built on first use and kept until the program ends, so the reference stays valid. Names and
// GUIDs should be unique: for a repeated name the compiler takes the last entry, for a repeated
// GUID ProtocolName takes the first. A name must not contain spaces or parentheses, which would
// split it into several tokens.
const std::vector<std::pair<std::string, EFI_GUID>> &KnownProtocols() {
  static const std::vector<std::pair<std::string, EFI_GUID>> Known = {
      {"gEfiVariableArchProtocolGuid", {0x1E5668E2, 0x8481, 0x11D4, {0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}},
      {"gEfiVariableWriteArchProtocolGuid",
       {0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}}},
      {"gBootManagerCallbackProtocolGuid", {0x0C817335, 0x77C3, 0x4743, {0x99, 0xA1, 0x94, 0x26, 0xCF, 0x17, 0xA4, 0x95}}},
      {"gMemoryInfoTriggerProtocolGuid", {0x477D5F89, 0xE3B5, 0x4252, {0xB5, 0xA2, 0xA7, 0x59, 0x85, 0x1B, 0xC7, 0xCB}}},
      {"gPlatformHookProtocolGuid", {0xEEA190F0, 0x962F, 0x11E0, {0xAA, 0x80, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}}},
  };
  return Known;
}

std::string ProtocolName(const EFI_GUID &Guid) {
  for (const auto &[Name, Value] : KnownProtocols()) {
    if (std::memcmp(&Value, &Guid, sizeof(Guid)) == 0) return Name;
  }
  return GuidText(Guid);
}

}  // namespace firmware_volume
