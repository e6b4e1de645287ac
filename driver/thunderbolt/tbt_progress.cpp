/*
 * Puts up the notice through the sibling's message protocol when one is found, and otherwise draws
 * it directly on the text console. The console path settles the text mode before it draws, because
 * setting a mode clears the screen and moves the cursor home.
 */
#include "thunderbolt/tbt_progress.h"
#include "keep_symbol.h"

#include "lib/firmware_helpers.h"
#include "progress_message.h"

namespace {

// The sibling's interface, looked up afresh for every notice.
constinit PROGRESS_MESSAGE_PROTOCOL *mProgressMessage = nullptr;

constexpr UINTN kColumns = 80;
constexpr UINTN kRows = 25;
constexpr UINTN kAttributeWhiteOnBlack = 0x0F;
constexpr UINTN kTextColumn = 3;
// Rows count from 0, so of 25 rows the last, 24, stays empty below the text.
constexpr UINTN kFirstRow = 22;
constexpr UINTN kSecondRow = 23;

// Sets every 80 × 25 mode the console offers; the status of the last mode call.
EFI_STATUS SelectTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut) {
  EFI_STATUS Status = EFI_SUCCESS;
  // MaxMode is signed: a negative value cast to UINTN would become a huge loop bound.
  if (ConOut->Mode == nullptr || ConOut->Mode->MaxMode <= 0) return Status;
  const UINTN MaxMode = static_cast<UINTN>(ConOut->Mode->MaxMode);
  for (UINTN Mode = 0; Mode < MaxMode; ++Mode) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    Status = ConOut->QueryMode(ConOut, Mode, &Columns, &Rows);
    // Mode numbers may have gaps, so a failed query moves on to the next mode instead of ending
    // the search. A later successful query also replaces an earlier SetMode error in Status.
    if (EFI_ERROR(Status) || Columns != kColumns || Rows != kRows) continue;
    Status = ConOut->SetMode(ConOut, Mode);
    if (!EFI_ERROR(Status)) ConOut->EnableCursor(ConOut, FALSE);
  }
  return Status;
}

}  // namespace

EFI_STATUS TbtShowProgressOnConsole() {
  if (gST == nullptr || gST->ConOut == nullptr) return EFI_UNSUPPORTED;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  const EFI_STATUS Status = SelectTextMode(ConOut);
  ConOut->EnableCursor(ConOut, FALSE);
  // Set before the clear, which fills the screen with the current background colour.
  ConOut->SetAttribute(ConOut, kAttributeWhiteOnBlack);
  ConOut->ClearScreen(ConOut);
  ConOut->SetCursorPosition(ConOut, kTextColumn, kFirstRow);
  ConOut->OutputString(ConOut, kTbtProgressLine1);
  ConOut->SetCursorPosition(ConOut, kTextColumn, kSecondRow);
  ConOut->OutputString(ConOut, kTbtProgressLine2);
  return Status;
}

KEEP_SYMBOL VOID TbtShowProgress() {
  // Looked up afresh: a service missing either member counts as absent.
  mProgressMessage = LocateSibling(&gProgressMessageProtocolGuid, &PROGRESS_MESSAGE_PROTOCOL::PrepareMessage,
                                   &PROGRESS_MESSAGE_PROTOCOL::ShowMessage);
  if (mProgressMessage == nullptr) {
    TbtShowProgressOnConsole();
    return;
  }
  mProgressMessage->PrepareMessage(mProgressMessage);
  mProgressMessage->ShowMessage(mProgressMessage, kTbtProgressMessage);
}
