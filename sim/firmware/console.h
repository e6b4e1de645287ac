// The system table's console output: text, modes, cursor and attribute, all recorded.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "uefi/system_table.h"

namespace sim {

class Platform;

class Console {
 public:
  explicit Console(Platform &P);
  ~Console();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &Protocol_; }
  // Modes the console offers, as (columns, rows); MaxMode becomes their number and mode 0 is
  // current. A firmware console's mode 0 is 80 x 25; a test may offer anything. A mode given
  // as (0, 0) is a number QueryMode refuses with EFI_UNSUPPORTED.
  void SetModes(std::vector<std::pair<UINTN, UINTN>> Modes);
  // Mode numbers whose SetMode fails with EFI_DEVICE_ERROR (the mode stays as it was).
  std::set<UINTN> FailingSetModes;
  const std::vector<std::string> &Lines() const { return Lines_; }
  const SIMPLE_TEXT_OUTPUT_MODE &Mode() const { return Mode_; }

 private:
  static Console &Self(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended);
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows);
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode);
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row);
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol_{};
  SIMPLE_TEXT_OUTPUT_MODE Mode_{};
  Platform &Platform_;
  std::vector<std::pair<UINTN, UINTN>> Modes_;
  std::vector<std::string> Lines_;
};

}  // namespace sim
