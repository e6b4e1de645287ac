// Sideband messages to PCH units through the P2SB bridge (bus 0, device 31, function 1), for
// registers the private configuration window cannot write (the GPIO TX locks). The interface
// is shared with other firmware, so its busy bit is awaited before a message is posted.
#pragma once

#include "uefi/base.h"

constexpr UINT8 PCH_SBI_OPCODE_GPIO_LOCK = 0x13;
// Reads of the busy bit, without delay, before a wait gives up.
constexpr UINT32 PCH_SBI_BUSY_READ_LIMIT = 0x0FFFFFFF;

// Posts *Data to register Offset of the unit at Port with Opcode (0x00, 0x01, 0x04, 0x05, 0x06,
// 0x07 or 0x13) and waits for completion. *Response is 4 once the message is about to be
// posted and the hardware's response (bits 2-1 of the status) when it completed.
// EFI_INVALID_PARAMETER: another opcode (or a NULL pointer); EFI_DEVICE_ERROR: the bridge is
// not visible (vendor id 0xFFFF) or the response is not 0; EFI_TIMEOUT: the busy bit stayed
// set, before or after posting.
EFI_STATUS PchSbiExecute(UINT8 Port, UINT32 Offset, UINT32 *Data, UINT8 *Response, UINT8 Opcode);
