// Reading the parameters of one device path text node ("Pci(0x1C,0x0)" gives the list
// "0x1C,0x0"). Every reader stops at the parameter's NUL, whatever the text holds, and every
// writer fills at most the bytes it is given.
#pragma once

#include "uefi/base.h"

// The next parameter of *List: the text up to the next ',' (which is replaced by NUL) or to
// the end of the list. *List moves past it. Once the list is exhausted, every call returns
// an empty string (the list's own NUL). *List must point into a NUL-terminated string.
CHAR16 *NextParam(CHAR16 **List);

// A number: leading blanks and '0' characters are skipped; an 'x' or 'X' then makes it
// hexadecimal, otherwise it is decimal. Reading stops at the first character that is not a
// digit. An empty parameter reads as 0; a value too large for 64 bits reads as the largest
// 64-bit value.
UINT64 ParamToNumber(const CHAR16 *Param);

// A hexadecimal number with or without a leading "0x", saturating like ParamToNumber.
UINT64 ParamToHexNumber(const CHAR16 *Param);

// Characters before the NUL.
UINTN ParamLength(const CHAR16 *Param);
// Exact, case-sensitive equality with a keyword.
bool ParamEquals(const CHAR16 *Param, const CHAR16 *Keyword);

// Removes one pair of surrounding double quotes in place, if present; returns the text inside.
CHAR16 *UnquoteParam(CHAR16 *Param);

// A registry-format GUID "aabbccdd-eeff-0011-2233-445566778899" (either case) into its 16
// bytes in memory order. On any other text the bytes are zero and the result is false.
bool ParamToGuid(const CHAR16 *Param, UINT8 *Guid);

// Bytes that a string of hexadecimal digit pairs stands for: one per two characters, a lone
// last digit counting as a byte of its own.
UINTN HexParamByteCount(const CHAR16 *Param);
// Writes the first min(Count, HexParamByteCount) bytes of the digit pairs; characters that
// are not hexadecimal digits read as 0.
VOID HexParamToBytes(const CHAR16 *Param, UINT8 *Bytes, UINTN Count);

// Groups of hexadecimal digits separated by Separator ("00-11-22"), one byte per group (a
// larger group keeps its low byte); writes at most Count bytes.
VOID SeparatedHexToBytes(const CHAR16 *Param, CHAR16 Separator, UINT8 *Bytes, UINTN Count);

// "a.b.c.d" with an optional ":port". On other text the outputs are zero and the result false.
bool ParamToIpv4(const CHAR16 *Param, UINT8 *Address, UINT16 *Port);
// An IPv6 address of up to eight hexadecimal groups with at most one "::", or the same in
// brackets followed by an optional ":port". On other text the outputs are zero and the
// result false.
bool ParamToIpv6(const CHAR16 *Param, UINT8 *Address, UINT16 *Port);

// An ACPI id: the seven-character EISA form ("PNP0A03": three capital letters and four
// hexadecimal digits) compressed into 32 bits, or otherwise a number.
UINT32 ParamToEisaId(const CHAR16 *Param);

// Copies the first min(Count, ParamLength) characters as 7-bit ASCII ('?' for others).
VOID ParamToAscii(const CHAR16 *Param, UINT8 *Ascii, UINTN Count);

// Stores Value's eight bytes most significant first (the order of SCSI LUNs and SAS and
// fibre channel names in device paths).
VOID WriteBigEndian64(UINT8 *Bytes, UINT64 Value);
