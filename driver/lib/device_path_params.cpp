// Parameter readers for the device path text converter. Each walks its parameter one
// character at a time and looks at a character only after the ones before it were seen not
// to be the NUL, so no text, however malformed, makes it read past its end.
#include "lib/device_path_params.h"

namespace {

constexpr UINT64 kMaxUint64 = ~static_cast<UINT64>(0);

bool IsBlank(CHAR16 C) { return C == u' ' || C == u'\t'; }
bool IsDecimal(CHAR16 C) { return C >= u'0' && C <= u'9'; }

// Value of a hexadecimal digit, or -1.
int HexDigit(CHAR16 C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

UINT64 ReadHexDigits(const CHAR16 *P) {
  UINT64 Value = 0;
  for (int Digit = HexDigit(*P); Digit >= 0; Digit = HexDigit(*++P)) {
    if (Value > (kMaxUint64 >> 4)) return kMaxUint64;
    Value = (Value << 4) | static_cast<UINT64>(Digit);
  }
  return Value;
}

UINT64 ReadDecimalDigits(const CHAR16 *P) {
  UINT64 Value = 0;
  for (; IsDecimal(*P); ++P) {
    const UINT64 Digit = static_cast<UINT64>(*P - u'0');
    if (Value > (kMaxUint64 - Digit) / 10) return kMaxUint64;
    Value = Value * 10 + Digit;
  }
  return Value;
}

// Reads Width hexadecimal digits at *P into *Value and moves *P past them.
bool ReadFixedHex(const CHAR16 **P, int Width, UINT32 *Value) {
  UINT32 V = 0;
  for (int I = 0; I < Width; ++I) {
    const int Digit = HexDigit(**P);
    if (Digit < 0) return false;
    V = (V << 4) | static_cast<UINT32>(Digit);
    ++*P;
  }
  *Value = V;
  return true;
}

bool Expect(const CHAR16 **P, CHAR16 C) {
  if (**P != C) return false;
  ++*P;
  return true;
}

// A decimal number of at least one digit, at most Max; moves *P past it.
bool ReadBoundedDecimal(const CHAR16 **P, UINT32 Max, UINT32 *Value) {
  if (!IsDecimal(**P)) return false;
  UINT32 V = 0;
  for (; IsDecimal(**P); ++*P) {
    V = V * 10 + static_cast<UINT32>(**P - u'0');
    if (V > Max) return false;
  }
  *Value = V;
  return true;
}

// ":port" or nothing, then the end of the parameter.
bool ReadOptionalPort(const CHAR16 *P, UINT16 *Port) {
  UINT32 Value = 0;
  if (*P == u':') {
    ++P;
    if (!ReadBoundedDecimal(&P, 0xFFFF, &Value)) return false;
  }
  if (*P != 0) return false;
  *Port = static_cast<UINT16>(Value);
  return true;
}

VOID ZeroBytes(UINT8 *Bytes, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) Bytes[I] = 0;
}

// Eight 16-bit groups, with at most one "::" standing for a run of zero groups. Stops at the
// first character that can continue no address and leaves *P there.
bool ReadIpv6Groups(const CHAR16 **P, UINT16 *Groups) {
  UINT16 Parsed[8] = {};
  int Count = 0;
  int GapAt = -1;
  const CHAR16 *Q = *P;
  if (Q[0] == u':' && Q[1] == u':') {
    GapAt = 0;
    Q += 2;
  }
  while (HexDigit(*Q) >= 0) {
    if (Count == 8) return false;
    UINT32 Group = 0;
    int Digits = 0;
    for (; HexDigit(*Q) >= 0; ++Q) {
      if (++Digits > 4) return false;
      Group = (Group << 4) | static_cast<UINT32>(HexDigit(*Q));
    }
    Parsed[Count++] = static_cast<UINT16>(Group);
    if (*Q != u':') break;
    if (Q[1] == u':') {
      if (GapAt >= 0) return false;
      GapAt = Count;
      Q += 2;
    } else {
      ++Q;
      if (HexDigit(*Q) < 0) return false;
    }
  }
  if (GapAt < 0 && Count != 8) return false;
  if (GapAt >= 0 && Count > 7) return false;
  // Groups after the gap move up by its width; the gap itself stays zero.
  const int Gap = 8 - Count;
  for (int I = 0, Out = 0; I < Count; ++I, ++Out) {
    if (GapAt >= 0 && I == GapAt) Out += Gap;
    Groups[Out] = Parsed[I];
  }
  *P = Q;
  return true;
}

}  // namespace

CHAR16 *NextParam(CHAR16 **List) {
  CHAR16 *Start = *List;
  CHAR16 *P = Start;
  while (*P != 0 && *P != u',') ++P;
  if (*P == u',') {
    *P = 0;
    *List = P + 1;
  } else {
    *List = P;
  }
  return Start;
}

UINT64 ParamToNumber(const CHAR16 *Param) {
  const CHAR16 *P = Param;
  while (IsBlank(*P)) ++P;
  while (*P == u'0') ++P;
  if (*P == u'x' || *P == u'X') return ReadHexDigits(P + 1);
  return ReadDecimalDigits(P);
}

UINT64 ParamToHexNumber(const CHAR16 *Param) {
  const CHAR16 *P = Param;
  while (IsBlank(*P)) ++P;
  if (P[0] == u'0' && (P[1] == u'x' || P[1] == u'X')) P += 2;
  return ReadHexDigits(P);
}

UINTN ParamLength(const CHAR16 *Param) {
  UINTN Length = 0;
  while (Param[Length] != 0) ++Length;
  return Length;
}

bool ParamEquals(const CHAR16 *Param, const CHAR16 *Keyword) {
  for (UINTN I = 0;; ++I) {
    if (Param[I] != Keyword[I]) return false;
    if (Param[I] == 0) return true;
  }
}

CHAR16 *UnquoteParam(CHAR16 *Param) {
  if (Param[0] != u'"') return Param;
  CHAR16 *Inner = Param + 1;
  const UINTN Length = ParamLength(Inner);
  if (Length > 0 && Inner[Length - 1] == u'"') Inner[Length - 1] = 0;
  return Inner;
}

bool ParamToGuid(const CHAR16 *Param, UINT8 *Guid) {
  ZeroBytes(Guid, 16);
  const CHAR16 *P = Param;
  UINT32 Data1 = 0, Data2 = 0, Data3 = 0, Word = 0;
  UINT8 Bytes[16] = {};
  if (!ReadFixedHex(&P, 8, &Data1) || !Expect(&P, u'-')) return false;
  if (!ReadFixedHex(&P, 4, &Data2) || !Expect(&P, u'-')) return false;
  if (!ReadFixedHex(&P, 4, &Data3) || !Expect(&P, u'-')) return false;
  WriteUnaligned32(Bytes, Data1);
  WriteUnaligned16(Bytes + 4, static_cast<UINT16>(Data2));
  WriteUnaligned16(Bytes + 6, static_cast<UINT16>(Data3));
  for (int I = 8; I < 16; ++I) {
    if (I == 10 && !Expect(&P, u'-')) return false;
    if (!ReadFixedHex(&P, 2, &Word)) return false;
    Bytes[I] = static_cast<UINT8>(Word);
  }
  if (*P != 0) return false;
  for (int I = 0; I < 16; ++I) Guid[I] = Bytes[I];
  return true;
}

UINTN HexParamByteCount(const CHAR16 *Param) { return (ParamLength(Param) + 1) / 2; }

VOID HexParamToBytes(const CHAR16 *Param, UINT8 *Bytes, UINTN Count) {
  const CHAR16 *P = Param;
  for (UINTN I = 0; I < Count && P[0] != 0; ++I) {
    const int High = HexDigit(P[0]);
    if (P[1] == 0) {
      Bytes[I] = static_cast<UINT8>(High < 0 ? 0 : High);
      return;
    }
    const int Low = HexDigit(P[1]);
    Bytes[I] = static_cast<UINT8>(((High < 0 ? 0 : High) << 4) | (Low < 0 ? 0 : Low));
    P += 2;
  }
}

VOID SeparatedHexToBytes(const CHAR16 *Param, CHAR16 Separator, UINT8 *Bytes, UINTN Count) {
  const CHAR16 *P = Param;
  for (UINTN I = 0; I < Count && *P != 0; ++I) {
    UINT8 Value = 0;
    for (int Digit = HexDigit(*P); Digit >= 0; Digit = HexDigit(*++P)) {
      Value = static_cast<UINT8>((Value << 4) | Digit);
    }
    Bytes[I] = Value;
    // Whatever ends the group is stepped over, so that every group is read once.
    while (*P != 0 && *P != Separator) ++P;
    if (*P == Separator) ++P;
  }
}

bool ParamToIpv4(const CHAR16 *Param, UINT8 *Address, UINT16 *Port) {
  ZeroBytes(Address, 4);
  *Port = 0;
  const CHAR16 *P = Param;
  UINT8 Parsed[4] = {};
  for (int I = 0; I < 4; ++I) {
    UINT32 Octet = 0;
    if (I > 0 && !Expect(&P, u'.')) return false;
    if (!ReadBoundedDecimal(&P, 255, &Octet)) return false;
    Parsed[I] = static_cast<UINT8>(Octet);
  }
  UINT16 ParsedPort = 0;
  if (!ReadOptionalPort(P, &ParsedPort)) return false;
  for (int I = 0; I < 4; ++I) Address[I] = Parsed[I];
  *Port = ParsedPort;
  return true;
}

bool ParamToIpv6(const CHAR16 *Param, UINT8 *Address, UINT16 *Port) {
  ZeroBytes(Address, 16);
  *Port = 0;
  const CHAR16 *P = Param;
  const bool Bracketed = *P == u'[';
  if (Bracketed) ++P;
  UINT16 Groups[8] = {};
  if (!ReadIpv6Groups(&P, Groups)) return false;
  UINT16 ParsedPort = 0;
  if (Bracketed) {
    if (!Expect(&P, u']') || !ReadOptionalPort(P, &ParsedPort)) return false;
  } else if (*P != 0) {
    return false;
  }
  for (UINTN I = 0; I < 8; ++I) {
    Address[2 * I] = static_cast<UINT8>(Groups[I] >> 8);
    Address[2 * I + 1] = static_cast<UINT8>(Groups[I]);
  }
  *Port = ParsedPort;
  return true;
}

UINT32 ParamToEisaId(const CHAR16 *Param) {
  bool Eisa = true;
  for (int I = 0; I < 7 && Eisa; ++I) {
    Eisa = I < 3 ? (Param[I] >= u'A' && Param[I] <= u'Z') : HexDigit(Param[I]) >= 0;
  }
  if (!Eisa || Param[7] != 0) return static_cast<UINT32>(ParamToNumber(Param));
  const UINT32 Vendor = (static_cast<UINT32>(Param[0] - u'@') << 10) |
                        (static_cast<UINT32>(Param[1] - u'@') << 5) | static_cast<UINT32>(Param[2] - u'@');
  UINT32 Product = 0;
  const CHAR16 *P = Param + 3;
  ReadFixedHex(&P, 4, &Product);
  return (Product << 16) | Vendor;
}

VOID ParamToAscii(const CHAR16 *Param, UINT8 *Ascii, UINTN Count) {
  for (UINTN I = 0; I < Count && Param[I] != 0; ++I) {
    Ascii[I] = Param[I] <= 0x7F ? static_cast<UINT8>(Param[I]) : static_cast<UINT8>('?');
  }
}

VOID WriteBigEndian64(UINT8 *Bytes, UINT64 Value) {
  for (int I = 0; I < 8; ++I) Bytes[I] = static_cast<UINT8>(Value >> (8 * (7 - I)));
}
