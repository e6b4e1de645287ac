// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL: the firmware's converter from the device path text form
// to binary device paths. Both members return a pool buffer the caller frees with FreePool, or
// NULL when the text does not convert.
#pragma once

#include "uefi/base.h"
#include "uefi/device_path.h"

typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_NODE)(const CHAR16 *TextDeviceNode);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_PATH)(const CHAR16 *TextDevicePath);

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_FROM_TEXT_NODE ConvertTextToDeviceNode;
  EFI_DEVICE_PATH_FROM_TEXT_PATH ConvertTextToDevicePath;
};
static_assert(offsetof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, ConvertTextToDeviceNode) == 0);
static_assert(offsetof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, ConvertTextToDevicePath) == 8);

inline constexpr EFI_GUID gEfiDevicePathFromTextProtocolGuid = {
    0x05C99A21, 0xC70F, 0x4AD2, {0x8A, 0x5F, 0x35, 0xDF, 0x33, 0x43, 0xF5, 0x1E}};
