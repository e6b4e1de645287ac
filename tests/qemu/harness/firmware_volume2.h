// EFI_FIRMWARE_VOLUME2_PROTOCOL (PI specification, volume 3), as far as the harness calls it:
// ReadFile with a NULL buffer, which reports a file's type and size without reading it.
#pragma once

#include <stddef.h>

#include "uefi/base.h"

namespace hook_harness {

inline constexpr EFI_GUID gEfiFirmwareVolume2ProtocolGuid = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                             VOID **Buffer, UINTN *BufferSize, UINT8 *FoundType, UINT32 *FileAttributes,
                                             UINT32 *AuthenticationStatus);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  VOID *GetVolumeAttributes;
  VOID *SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  VOID *ReadSection;
  VOID *WriteFile;
  VOID *GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  VOID *GetInfo;
  VOID *SetInfo;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadFile) == 16);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 48);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56);
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);

}  // namespace hook_harness
