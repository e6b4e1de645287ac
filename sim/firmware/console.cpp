#include "sim/firmware/console.h"

#include "sim/trace/guid_names.h"
#include "sim/firmware/platform.h"

namespace sim {
namespace {
Console *gConsole;
}

Console::Console(Platform &P) : Platform_(P) {
  Protocol_.Reset = Reset;
  Protocol_.OutputString = OutputString;
  Protocol_.TestString = TestString;
  Protocol_.QueryMode = QueryMode;
  Protocol_.SetMode = SetMode;
  Protocol_.SetAttribute = SetAttribute;
  Protocol_.ClearScreen = ClearScreen;
  Protocol_.SetCursorPosition = SetCursorPosition;
  Protocol_.EnableCursor = EnableCursor;
  Protocol_.Mode = &Mode_;
  // This also sets MaxMode to 3 and makes mode 0 current.
  SetModes({{80, 25}, {80, 50}, {100, 31}});
  Mode_.Attribute = 0x07;
  Mode_.CursorVisible = TRUE;
  gConsole = this;
}

Console::~Console() {
  // Only the console that is still current clears the pointer, so destroying an older one does not
  // cut off a newer one.
  if (gConsole == this) gConsole = nullptr;
}

void Console::SetModes(std::vector<std::pair<UINTN, UINTN>> Modes) {
  Modes_ = std::move(Modes);
  // Entries of (0, 0) count too: {80, 25}, {0, 0}, {100, 31} gives MaxMode 3, although mode 1 is
  // refused.
  Mode_.MaxMode = static_cast<INT32>(Modes_.size());
  Mode_.Mode = 0;
}

// The interface pointer is ignored, so the call reaches the current console whatever This points
// to.
Console &Console::Self(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) { return *gConsole; }

EFI_STATUS EFIAPI Console::Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  // Reset is only recorded; mode, cursor, attribute and the collected lines stay as they are.
  Self(This).Platform_.Record("screen", "Reset", {{"op", "reset"}});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Console::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  Console &C = Self(This);
  if (auto F = C.Platform_.ServiceFault("ConOut.OutputString", EFI_DEVICE_ERROR)) return *F;
  const std::string Text = Utf16ToString(String);
  C.Lines_.push_back(Text);
  // Recorded before the cursor moves, so that column and row tell where the text begins.
  C.Platform_.Record("screen", "\"" + Text + "\" at column " + std::to_string(C.Mode_.CursorColumn) + ", row " +
                                   std::to_string(C.Mode_.CursorRow),
                     {{"op", "output"}, {"text", Text}, {"column", C.Mode_.CursorColumn}, {"row", C.Mode_.CursorRow}});
  // The column grows by the length of the converted text: "Hello" at column 3 leaves it at 8.
  C.Mode_.CursorColumn += static_cast<INT32>(Text.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Console::TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI Console::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  Console &C = Self(This);
  if (auto F = C.Platform_.ServiceFault("ConOut.QueryMode", EFI_DEVICE_ERROR)) return *F;
  // The bounds test comes first and keeps the index in range; a (0, 0) entry then counts as not
  // offered.
  const bool Offered = Mode < C.Modes_.size() && C.Modes_[Mode] != std::pair<UINTN, UINTN>{0, 0};
  const EFI_STATUS Status = Offered ? EFI_SUCCESS : EFI_UNSUPPORTED;
  std::string Text = "QueryMode(" + std::to_string(Mode) + ") = " + StatusName(Status);
  if (Offered) Text += ", " + std::to_string(C.Modes_[Mode].first) + " x " + std::to_string(C.Modes_[Mode].second);
  C.Platform_.Record("screen", Text, {{"op", "query_mode"}, {"mode", Mode}, {"status", Status}});
  // A refused mode leaves *Columns and *Rows untouched.
  if (!Offered) return Status;
  *Columns = C.Modes_[Mode].first;
  *Rows = C.Modes_[Mode].second;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Console::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  Console &C = Self(This);
  if (auto F = C.Platform_.ServiceFault("ConOut.SetMode", EFI_DEVICE_ERROR)) return *F;
  const bool Offered = Mode < C.Modes_.size() && C.Modes_[Mode] != std::pair<UINTN, UINTN>{0, 0};
  // Not being offered wins over a planned failure: a number in FailingSetModes that the console
  // does not offer still gives EFI_UNSUPPORTED.
  const EFI_STATUS Status = !Offered ? EFI_UNSUPPORTED : C.FailingSetModes.count(Mode) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  C.Platform_.Record("screen", "SetMode(" + std::to_string(Mode) + ")" + (EFI_ERROR(Status) ? " = " + StatusName(Status) : ""),
                     {{"op", "set_mode"}, {"mode", Mode}, {"status", Status}});
  // The failed attempt is already recorded; mode and cursor keep their values.
  if (EFI_ERROR(Status)) return Status;
  C.Mode_.Mode = static_cast<INT32>(Mode);
  C.Mode_.CursorColumn = 0;
  C.Mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Console::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  Console &C = Self(This);
  if (auto F = C.Platform_.ServiceFault("ConOut.SetAttribute", EFI_DEVICE_ERROR)) return *F;
  C.Mode_.Attribute = static_cast<INT32>(Attribute);
  C.Platform_.Record("screen", "SetAttribute(" + std::to_string(Attribute) + ")", {{"op", "set_attribute"}, {"attribute", Attribute}});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Console::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  Console &C = Self(This);
  if (auto F = C.Platform_.ServiceFault("ConOut.ClearScreen", EFI_DEVICE_ERROR)) return *F;
  C.Mode_.CursorColumn = 0;
  C.Mode_.CursorRow = 0;
  C.Platform_.Record("screen", "ClearScreen", {{"op", "clear"}});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Console::SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  Console &C = Self(This);
  if (auto F = C.Platform_.ServiceFault("ConOut.SetCursorPosition", EFI_DEVICE_ERROR)) return *F;
  // Recorded before the range check, so the trace shows refused positions as well.
  C.Platform_.Record("screen", "SetCursorPosition(" + std::to_string(Column) + ", " + std::to_string(Row) + ")",
                     {{"op", "set_cursor"}, {"column", Column}, {"row", Row}});
  const size_t Current = static_cast<size_t>(C.Mode_.Mode);
  // True when SetModes was given an empty list: the current mode is 0 and so is the number of
  // modes.
  if (Current >= C.Modes_.size()) return EFI_UNSUPPORTED;
  const auto &[Columns, Rows] = C.Modes_[Current];
  // Positions count from 0, so in an 80 x 25 mode the last one accepted is column 79, row 24. A
  // refused position leaves the cursor where it was.
  if (Column >= Columns || Row >= Rows) return EFI_UNSUPPORTED;
  C.Mode_.CursorColumn = static_cast<INT32>(Column);
  C.Mode_.CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Console::EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  Console &C = Self(This);
  if (auto F = C.Platform_.ServiceFault("ConOut.EnableCursor", EFI_DEVICE_ERROR)) return *F;
  C.Mode_.CursorVisible = Visible;
  C.Platform_.Record("screen", std::string("EnableCursor(") + (Visible ? "TRUE" : "FALSE") + ")",
                     {{"op", "enable_cursor"}, {"visible", Visible != 0}});
  return EFI_SUCCESS;
}

}  // namespace sim
