// DXE dependency expressions: compiled from a small infix text (what the build setting holds),
// decoded back to the opcodes and to that text for reports, and evaluated against the protocols
// a platform has installed, as a DXE dispatcher decides whether a driver may start.
//
// The text: TRUE, FALSE, protocol GUIDs (8-4-4-4-12, braces allowed) or the names of
// KnownProtocols(), NOT, AND, OR (binding in that order) and parentheses. It compiles to the
// postfix opcodes PUSH, TRUE, FALSE, NOT, AND, OR and a final END.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "uefi/base.h"

namespace firmware_volume {

struct DepexSyntaxError : std::runtime_error {
  DepexSyntaxError(const std::string &What, size_t Position)
      : std::runtime_error(What + " at character " + std::to_string(Position + 1)), Position(Position) {}
  size_t Position;
};

// How deep parentheses may nest in the text: far more than any dispatcher's expression needs,
// and a bound on the stack a dispatcher evaluates the code with.
inline constexpr unsigned kMaxDepexNesting = 64;

// Throws DepexSyntaxError. Works without recursion, whatever the text.
std::vector<uint8_t> CompileDepex(const std::string &Text);

struct DepexInstruction {
  size_t Offset = 0;  // within the expression
  uint8_t Opcode = 0;
  std::optional<EFI_GUID> Guid;  // BEFORE, AFTER, PUSH
};

struct DecodedDepex {
  std::vector<DepexInstruction> Code;  // up to END, or as far as the bytes could be read
  // Why the expression is not one a dispatcher can evaluate (empty when it is): an unknown
  // opcode, a GUID cut short, a stack that runs empty or ends with other than one value, no
  // END, bytes after END, BEFORE, AFTER or SOR anywhere but first.
  std::vector<std::string> Problems;
  // The expression as text in the syntax above ("BEFORE x", "AFTER x" and "SOR ..." for those
  // forms); empty when there are problems, or when the text would be longer than
  // kMaxDepexTextLength (TextOmitted).
  std::string Text;
  bool TextOmitted = false;
  bool WellFormed() const { return Problems.empty(); }
};

inline constexpr size_t kMaxDepexTextLength = 64u << 10;

// Reads any bytes in time and memory linear in their length.
DecodedDepex DecodeDepex(std::span<const uint8_t> Bytes);

// One instruction as a line of a listing: "PUSH 6441F818-... (gEfiVariableWriteArchProtocolGuid)".
std::string DepexInstructionText(const DepexInstruction &Instruction);

// Whether the expression holds when exactly the protocols for which Installed is true are
// present. Empty when it is not well formed or is a BEFORE, AFTER or SOR expression, whose
// outcome is a scheduling order rather than a truth value.
std::optional<bool> EvaluateDepex(const DecodedDepex &Depex, const std::function<bool(const EFI_GUID &)> &Installed);

// Names the text may use for protocols the driver's start-up and its integrators deal with.
const std::vector<std::pair<std::string, EFI_GUID>> &KnownProtocols();
// The known name of Guid, or its text.
std::string ProtocolName(const EFI_GUID &Guid);

}  // namespace firmware_volume
