#include "host/firmware_volume/dependency_expression.h"

#include <cctype>
#include <cstring>

#include "host/firmware_volume/ffs_format.h"
#include "host/json/value_readers.h"

namespace firmware_volume {
namespace {

// ---- Compiling -----------------------------------------------------------------------------
// Operator precedence over the text with an explicit stack (no recursion, so that no text can
// exhaust the call stack), emitting postfix code as each operand is complete: NOT binds
// tightest, then AND, then OR, both left-associative.
class Compiler {
 public:
  explicit Compiler(const std::string &Text) : Text_(Text) {}

  std::vector<uint8_t> Run() {
    Skip();
    if (Pos_ == Text_.size()) throw DepexSyntaxError("empty dependency expression", Pos_);
    bool WantOperand = true;
    for (;;) {
      if (WantOperand) {
        WantOperand = !Operand();
        continue;
      }
      if (Pos_ == Text_.size()) break;
      if (Word() == ")") {
        if (InnermostParenthesis() == nullptr) throw DepexSyntaxError("unexpected \")\"", Pos_);
        Take(")");
        CloseParenthesis();
      } else if (Take("AND")) {
        PopWhile([](Op O) { return O.Opcode == kDepexAnd; });
        Ops_.push_back({kDepexAnd, false, Pos_});
        WantOperand = true;
      } else if (Take("OR")) {
        PopWhile([](Op O) { return O.Opcode == kDepexAnd || O.Opcode == kDepexOr; });
        Ops_.push_back({kDepexOr, false, Pos_});
        WantOperand = true;
      } else {
        // After a complete operand inside parentheses only an operator or ")" may come.
        if (const Op *Open = InnermostParenthesis()) throw DepexSyntaxError("\"(\" never closed", Open->Position);
        throw DepexSyntaxError("unexpected \"" + Word() + "\"", Pos_);
      }
    }
    if (const Op *Open = InnermostParenthesis()) throw DepexSyntaxError("\"(\" never closed", Open->Position);
    PopWhile([](Op) { return true; });
    Code_.push_back(kDepexEnd);
    return Code_;
  }

 private:
  // An operator waiting for its operand, or an open parenthesis, and where it is.
  struct Op {
    uint8_t Opcode;
    bool Parenthesis;
    size_t Position;
  };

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

  template <typename Predicate>
  void PopWhile(Predicate Pops) {
    while (!Ops_.empty() && !Ops_.back().Parenthesis && Pops(Ops_.back())) {
      Code_.push_back(Ops_.back().Opcode);
      Ops_.pop_back();
    }
  }
  // A complete operand: the NOTs in front of it apply now.
  void Completed() {
    PopWhile([](Op O) { return O.Opcode == kDepexNot; });
  }
  const Op *InnermostParenthesis() const {
    for (auto It = Ops_.rbegin(); It != Ops_.rend(); ++It) {
      if (It->Parenthesis) return &*It;
    }
    return nullptr;
  }
  // ")", once an open parenthesis is known to be there: the operators since it apply, and the
  // group is an operand.
  void CloseParenthesis() {
    PopWhile([](Op) { return true; });
    Ops_.pop_back();
    --Open_;
    Completed();
  }

  // What may stand where an operand belongs: true when an operand was completed, false for a
  // NOT or "(" that still waits for one.
  bool Operand() {
    const size_t Start = Pos_;
    if (Pos_ == Text_.size()) throw DepexSyntaxError("expression ends where an operand belongs", Pos_);
    if (Take("(")) {
      if (++Open_ > kMaxDepexNesting) {
        throw DepexSyntaxError("parentheses nested more than " + std::to_string(kMaxDepexNesting) + " deep", Start);
      }
      Ops_.push_back({0, true, Start});
      return false;
    }
    if (Take("NOT")) {
      Ops_.push_back({kDepexNot, false, Start});
      return false;
    }
    if (Take("TRUE")) {
      Code_.push_back(kDepexTrue);
    } else if (Take("FALSE")) {
      Code_.push_back(kDepexFalse);
    } else {
      const std::string Token = Word();
      if (Token == ")" || Token == "AND" || Token == "OR") {
        throw DepexSyntaxError("\"" + Token + "\" where an operand belongs", Pos_);
      }
      std::optional<EFI_GUID> Guid = jsonvalues::ParseGuidText(Token);
      for (const auto &[Name, Value] : KnownProtocols()) {
        if (Name == Token) Guid = Value;
      }
      if (!Guid) {
        throw DepexSyntaxError("\"" + Token + "\" is neither TRUE, FALSE, a GUID nor a known protocol name", Pos_);
      }
      Take(Token);
      Code_.push_back(kDepexPush);
      const auto *G = reinterpret_cast<const uint8_t *>(&*Guid);
      Code_.insert(Code_.end(), G, G + sizeof(EFI_GUID));
    }
    Completed();
    return true;
  }

  const std::string &Text_;
  size_t Pos_ = 0;
  unsigned Open_ = 0;  // parentheses open at Pos_
  std::vector<Op> Ops_;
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

// The expression as a tree of its operands, built as the code is read (one node per value the
// code pushes or combines) and written out as text at the end without recursion: composing
// the text while reading would copy it once per instruction, which for a long hostile
// expression never ends.
enum class Binding { Or, And, Atom };
struct Node {
  uint8_t Opcode;        // NOT, AND, OR; anything else: an atom, the instruction Left
  Binding Level;         // of its outermost operator, so that parentheses appear only where needed
  uint32_t Left, Right;  // operand nodes
};

// The text of the expression rooted at Root, or nothing when it would be longer than Limit.
std::optional<std::string> ExpressionText(const std::vector<Node> &Nodes, uint32_t Root,
                                          const std::vector<DepexInstruction> &Code, size_t Limit) {
  std::string Out;
  // Work still to do, last first: a node to write (with parentheses around it or not), or a
  // piece of text.
  struct Step {
    uint32_t Node;
    bool Parenthesised;
    const char *Text;  // when not null, the step is this text alone
  };
  std::vector<Step> Work = {{Root, false, nullptr}};
  while (!Work.empty()) {
    if (Out.size() > Limit) return std::nullopt;
    const Step S = Work.back();
    Work.pop_back();
    if (S.Text != nullptr) {
      Out += S.Text;
      continue;
    }
    const Node &N = Nodes[S.Node];
    if (S.Parenthesised) {
      Out += "(";
      Work.push_back({0, false, ")"});
    }
    switch (N.Opcode) {
      case kDepexNot:
        Out += "NOT ";
        Work.push_back({N.Left, Nodes[N.Left].Level < Binding::Atom, nullptr});
        break;
      case kDepexAnd:
      case kDepexOr:
        // AND binds tighter than OR; a right operand of the same level keeps its parentheses,
        // so that the text compiles back to the same code.
        Work.push_back({N.Right, Nodes[N.Right].Level <= N.Level, nullptr});
        Work.push_back({0, false, N.Opcode == kDepexAnd ? " AND " : " OR "});
        Work.push_back({N.Left, Nodes[N.Left].Level < N.Level, nullptr});
        break;
      default: {
        const DepexInstruction &I = Code[N.Left];
        if (I.Opcode == kDepexBefore || I.Opcode == kDepexAfter) {
          Out += OpcodeName(I.Opcode) + " " + ProtocolName(*I.Guid);
        } else {
          Out += I.Guid ? ProtocolName(*I.Guid) : OpcodeName(I.Opcode);
        }
        break;
      }
    }
  }
  if (Out.size() > Limit) return std::nullopt;
  return Out;
}

}  // namespace

std::vector<uint8_t> CompileDepex(const std::string &Text) { return Compiler(Text).Run(); }

DecodedDepex DecodeDepex(std::span<const uint8_t> Bytes) {
  DecodedDepex Out;
  std::vector<Node> Nodes;
  std::vector<uint32_t> Stack;  // the values on the dispatcher's stack, as nodes
  bool Ended = false;
  bool Scheduling = false;  // BEFORE or AFTER: only END may follow
  std::string Prefix;       // "SOR "
  size_t At = 0;
  auto Problem = [&](const std::string &Text) { Out.Problems.push_back("byte " + std::to_string(At) + ": " + Text); };
  auto Push = [&](Node N) {
    Nodes.push_back(N);
    Stack.push_back(static_cast<uint32_t>(Nodes.size() - 1));
  };

  while (At < Bytes.size() && !Ended) {
    DepexInstruction I;
    I.Offset = At;
    I.Opcode = Bytes[At];
    const bool First = Out.Code.empty();
    const auto Index = static_cast<uint32_t>(Out.Code.size());
    if (I.Opcode == kDepexBefore || I.Opcode == kDepexAfter || I.Opcode == kDepexPush) {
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
        Push({I.Opcode, Binding::Atom, Index, 0});
        break;
      case kDepexSor:
        Prefix = "SOR ";
        break;
      case kDepexPush:
      case kDepexTrue:
      case kDepexFalse:
        Push({I.Opcode, Binding::Atom, Index, 0});
        break;
      case kDepexNot:
        if (Stack.empty()) {
          Problem("NOT with nothing on the stack");
          break;
        }
        Nodes.push_back({kDepexNot, Binding::Atom, Stack.back(), 0});
        Stack.back() = static_cast<uint32_t>(Nodes.size() - 1);
        break;
      case kDepexAnd:
      case kDepexOr: {
        if (Stack.size() < 2) {
          Problem(OpcodeName(I.Opcode) + " with fewer than two values on the stack");
          Stack.clear();
          break;
        }
        const uint32_t Right = Stack.back();
        Stack.pop_back();
        Nodes.push_back({I.Opcode, I.Opcode == kDepexAnd ? Binding::And : Binding::Or, Stack.back(), Right});
        Stack.back() = static_cast<uint32_t>(Nodes.size() - 1);
        break;
      }
      case kDepexEnd:
        Ended = true;
        if (Stack.size() != 1) Problem("END with " + std::to_string(Stack.size()) + " values on the stack, not one");
        break;
      default:
        Problem("unknown " + OpcodeName(I.Opcode));
        At = Bytes.size();
        continue;
    }
    At += 1 + (I.Guid ? sizeof(EFI_GUID) : 0);
    Out.Code.push_back(I);
  }
  if (!Ended && Out.Problems.empty()) Problem("no END");
  if (Ended && At < Bytes.size()) Problem(std::to_string(Bytes.size() - At) + " bytes after END");
  if (Out.Problems.empty()) {
    std::optional<std::string> Text = ExpressionText(Nodes, Stack.back(), Out.Code, kMaxDepexTextLength - Prefix.size());
    if (Text) {
      Out.Text = Prefix + *Text;
    } else {
      Out.TextOmitted = true;
    }
  }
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
