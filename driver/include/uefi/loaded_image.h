// EFI_LOADED_IMAGE_PROTOCOL: what the firmware records about every loaded image, installed on
// the image handle (gEfiLoadedImageProtocolGuid, in platform_guids.h). Members in their x64
// layout; LoadOptions/LoadOptionsSize are the image's to read and its loader's to set before
// StartImage.
#pragma once

#include "uefi/base.h"
#include "uefi/device_path.h"
#include "uefi/system_table.h"

constexpr UINT32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  // The device the image was loaded from, and the image's path on it (a file path node for an
  // image read from a file system); both NULL for an image loaded from a memory buffer.
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;
};
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Revision) == 0);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 8);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 16);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Reserved) == 40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType) == 84);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88);
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);
