// What TestOptionDriver.efi leaves behind for the harness: a volatile variable holding the
// LoadOptions it was started with, and, when those options begin with kAppendBootOrder, one
// entry more in BootOrder.
#pragma once

#include "uefi/base.h"

namespace option_driver {

inline constexpr EFI_GUID gOptionDriverRecordGuid = {
    0x6E5C1F3A, 0x2B7D, 0x4C1E, {0x9A, 0x44, 0x31, 0x7F, 0x0D, 0x52, 0xB8, 0x16}};
inline constexpr CHAR16 kOptionDriverRecordName[] = u"TestOptionDriverRan";

// The variable's bytes: UINT32 LoadOptionsSize, then the LoadOptions (at most kMaxRecorded
// bytes of them). Attributes BOOTSERVICE_ACCESS only: nothing reaches the flash.
constexpr UINTN kMaxRecorded = 64;
constexpr UINT32 kRecordAttributes = 0x2;

// LoadOptions starting with these four bytes make the driver append kAppendedBootOption to
// BootOrder, as a driver that installs a boot option would.
inline constexpr UINT8 kAppendBootOrder[4] = {'B', 'O', 'O', 'T'};
constexpr UINT16 kAppendedBootOption = 0x0BAD;

}  // namespace option_driver
