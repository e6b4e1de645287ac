// Reading a whole file from the root of the device the harness was loaded from, through the
// firmware's simple file system, into pages of its own: a firmware volume handed to the DXE
// core stays in use for the rest of the boot, and pages keep the alignment a volume asks for.
#pragma once

#include "uefi/base.h"

namespace hook_harness {

struct OwnFile {
  UINT8 *Bytes;
  UINTN Size;
};

// The file \FileName; EFI_NOT_FOUND when the drive has no such file. The pages are never freed.
EFI_STATUS ReadOwnFile(const CHAR16 *FileName, OwnFile *File);
// Whether the drive has \FileName.
bool OwnFileExists(const CHAR16 *FileName);

}  // namespace hook_harness
