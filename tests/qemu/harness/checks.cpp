/*
 * Compares an expected value with the one seen, prints a line only on a mismatch, and tallies the
 * outcome in two counters shared by the whole file. The checks follow one path: StartFailure
 * writes the common start of the line, the check adds both values, and Count records the result
 * and hands it back, so a caller can stop on false. PrintCheckSummary reads the counters when it
 * is called, so later checks are missing from its line.
 */
#include "checks.h"

#include "console.h"

namespace hook_harness {
namespace {
constinit UINTN mPassed = 0;
constinit UINTN mFailed = 0;

// Returns the caller's own Line, left ending in "expected ", so that the values can be chained
// straight on.
TextLine &StartFailure(TextLine &Line, const CHAR16 *Where, const CHAR16 *What) {
  return Line.Append(u"FAIL ").Append(Where).Append(u": ").Append(What).Append(u": expected ");
}

bool Count(bool Ok) {
  if (Ok) {
    ++mPassed;
  } else {
    ++mFailed;
  }
  return Ok;
}
}  // namespace

bool CheckEqual(const CHAR16 *Where, const CHAR16 *What, UINT64 Expected, UINT64 Seen) {
  if (Expected != Seen) {
    TextLine Line;
    StartFailure(Line, Where, What).AppendHex(Expected).Append(u", seen ").AppendHex(Seen);
    PrintLine(Line.Text());
  }
  return Count(Expected == Seen);
}

bool CheckEqualDecimal(const CHAR16 *Where, const CHAR16 *What, UINT64 Expected, UINT64 Seen) {
  if (Expected != Seen) {
    TextLine Line;
    StartFailure(Line, Where, What).AppendDec(Expected).Append(u", seen ").AppendDec(Seen);
    PrintLine(Line.Text());
  }
  return Count(Expected == Seen);
}

bool CheckSuccess(const CHAR16 *Where, const CHAR16 *What, EFI_STATUS Status) {
  // Compared with EFI_SUCCESS rather than tested with EFI_ERROR, so a warning status, whose high
  // bit is clear, fails too.
  if (Status != EFI_SUCCESS) {
    TextLine Line;
    StartFailure(Line, Where, What).Append(u"EFI_SUCCESS, seen status ").AppendHex(Status);
    PrintLine(Line.Text());
  }
  return Count(Status == EFI_SUCCESS);
}

bool CheckNotNull(const CHAR16 *Where, const CHAR16 *What, const VOID *Pointer) {
  if (Pointer == nullptr) {
    TextLine Line;
    StartFailure(Line, Where, What).Append(u"non-NULL, seen NULL");
    PrintLine(Line.Text());
  }
  return Count(Pointer != nullptr);
}

bool CheckGuid(const CHAR16 *Where, const CHAR16 *What, const EFI_GUID &Expected, const EFI_GUID &Seen) {
  const bool Ok = GuidEqual(Expected, Seen);
  if (!Ok) {
    TextLine Line;
    StartFailure(Line, Where, What).AppendGuid(Expected).Append(u", seen ").AppendGuid(Seen);
    PrintLine(Line.Text());
  }
  return Count(Ok);
}

bool CheckReported(const CHAR16 *Where, const CHAR16 *What, bool Ok, const CHAR16 *Expected, const CHAR16 *Seen) {
  if (!Ok) {
    TextLine Line;
    StartFailure(Line, Where, What).Append(Expected).Append(u", seen ").Append(Seen);
    PrintLine(Line.Text());
  }
  return Count(Ok);
}

UINTN ChecksPassed() { return mPassed; }
UINTN ChecksFailed() { return mFailed; }

VOID PrintCheckSummary() {
  TextLine Line;
  Line.AppendDec(mPassed).Append(u" passed, ").AppendDec(mFailed).Append(u" failed");
  PrintLine(Line.Text());
}

}  // namespace hook_harness
