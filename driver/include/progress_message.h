// PROGRESS_MESSAGE_PROTOCOL: a sibling platform driver's service that puts a progress notice
// on the screen. This driver uses two members: slot 1 shows a text, slot 2 (which takes the
// interface alone) is called first. What the sibling does in them is its own business; the
// return values are not examined.
#pragma once

#include <stddef.h>

#include "uefi/base.h"

inline constexpr EFI_GUID gProgressMessageProtocolGuid = {
    0x59E1C72D, 0xAD24, 0x4065, {0xBA, 0x05, 0xCD, 0x1E, 0x24, 0xF1, 0x2C, 0xCA}};

struct PROGRESS_MESSAGE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *PROGRESS_MESSAGE_SHOW)(PROGRESS_MESSAGE_PROTOCOL *This, const CHAR16 *Message);
typedef EFI_STATUS(EFIAPI *PROGRESS_MESSAGE_PREPARE)(PROGRESS_MESSAGE_PROTOCOL *This);

struct PROGRESS_MESSAGE_PROTOCOL {
  VOID *Slot0;  // not used by this driver
  PROGRESS_MESSAGE_SHOW ShowMessage;
  PROGRESS_MESSAGE_PREPARE PrepareMessage;
};
static_assert(offsetof(PROGRESS_MESSAGE_PROTOCOL, ShowMessage) == 8);
static_assert(offsetof(PROGRESS_MESSAGE_PROTOCOL, PrepareMessage) == 16);
