// POST_MESSAGE_PROTOCOL: a sibling driver's service that reports a POST message to the user.
// Its slot-1 member is called without an interface pointer; slot 0 is not used by this driver.
#pragma once

#include "uefi/base.h"

// (CodeType, CodeValue, Arg3, Arg4, CallerHandle, Code, Message, Reserved): CodeType and
// CodeValue are laid out as a PI status code type and value, Code is an ASCII code string and
// Message a writable UCS-2 text. EFI_SUCCESS means the message was taken.
typedef EFI_STATUS(EFIAPI *POST_MESSAGE_REPORT)(UINT32 CodeType, UINT32 CodeValue, UINT32 Arg3, UINT32 Arg4,
                                                EFI_HANDLE CallerHandle, const CHAR8 *Code, CHAR16 *Message,
                                                VOID *Reserved);

struct POST_MESSAGE_PROTOCOL {
  VOID *Slot0;
  POST_MESSAGE_REPORT Report;
};
static_assert(offsetof(POST_MESSAGE_PROTOCOL, Report) == 8);

inline constexpr EFI_GUID gPostMessageProtocolGuid = {
    0xAF4CF576, 0x30A9, 0x4412, {0x9B, 0x66, 0xAE, 0x7E, 0x8D, 0xB1, 0xA7, 0x5A}};
