/*
 * Builds text in a fixed buffer and writes finished lines to the firmware console. Each append
 * goes through AppendChar, the one place that checks the capacity and moves the terminator.
 * Nothing is shown until the text is passed to PrintLine.
 */
#include "console.h"

#include "harness.h"

namespace hook_harness {

TextLine &TextLine::AppendChar(CHAR16 Char) {
  // Keeps room for the NUL: the last character accepted goes to index 254 and its terminator to
  // 255.
  if (mLength + 1 < kCapacity) {
    mText[mLength++] = Char;
    mText[mLength] = 0;
  }
  return *this;
}

TextLine &TextLine::Append(const CHAR16 *Text) {
  for (; *Text != 0; ++Text) AppendChar(*Text);
  return *this;
}

TextLine &TextLine::AppendHexDigits(UINT64 Value, UINTN Digits) {
  for (UINTN I = Digits; I > 0; --I) {
    const UINT8 Nibble = static_cast<UINT8>((Value >> (4 * (I - 1))) & 0xF);
    AppendChar(static_cast<CHAR16>(Nibble < 10 ? u'0' + Nibble : u'A' + Nibble - 10));
  }
  return *this;
}

TextLine &TextLine::AppendHex(UINT64 Value) {
  // Starting at one digit makes zero print as 0x0; 0x10015 stops at 5 digits.
  UINTN Digits = 1;
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) ++Digits;
  Append(u"0x");
  return AppendHexDigits(Value, Digits);
}

TextLine &TextLine::AppendDec(UINT64 Value) {
  // The largest UINT64 has 20 digits. Remainders come lowest first, so 53 is stored as 3, 5 and
  // read backwards.
  CHAR16 Digits[20];
  UINTN Count = 0;
  do {
    Digits[Count++] = static_cast<CHAR16>(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) AppendChar(Digits[--Count]);
  return *this;
}

TextLine &TextLine::AppendGuid(const EFI_GUID &Guid) {
  AppendChar(u'{').AppendHexDigits(Guid.Data1, 8).AppendChar(u'-');
  AppendHexDigits(Guid.Data2, 4).AppendChar(u'-').AppendHexDigits(Guid.Data3, 4).AppendChar(u'-');
  for (UINTN I = 0; I < 8; ++I) {
    if (I == 2) AppendChar(u'-');
    AppendHexDigits(Guid.Data4[I], 2);
  }
  return AppendChar(u'}');
}

VOID PrintLine(const CHAR16 *Text) {
  if (gST == nullptr || gST->ConOut == nullptr) return;
  gST->ConOut->OutputString(gST->ConOut, Text);
  gST->ConOut->OutputString(gST->ConOut, u"\r\n");
}

}  // namespace hook_harness
