// Output of the harness: whole lines of UCS-2 text on the firmware console. With QEMU's
// -nographic the console is the serial port, which is what the run script reads.
#pragma once

#include "uefi/base.h"

namespace hook_harness {

// A line under construction in a fixed buffer. Text past the capacity is dropped, so a long
// value shortens a line rather than overrunning it; the text stays NUL-terminated.
class TextLine {
 public:
  TextLine &Append(const CHAR16 *Text);
  // 0x followed by upper-case hex digits without leading zeros.
  TextLine &AppendHex(UINT64 Value);
  TextLine &AppendDec(UINT64 Value);
  // The registry form, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
  TextLine &AppendGuid(const EFI_GUID &Guid);
  const CHAR16 *Text() const { return mText; }

 private:
  TextLine &AppendChar(CHAR16 Char);
  TextLine &AppendHexDigits(UINT64 Value, UINTN Digits);

  static constexpr UINTN kCapacity = 256;
  CHAR16 mText[kCapacity] = {};
  UINTN mLength = 0;
};

// Writes Text and a line break on the console.
VOID PrintLine(const CHAR16 *Text);

}  // namespace hook_harness
