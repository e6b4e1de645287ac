// The UEFI capsule header and the PI capsule HOB that tells DXE where a capsule lies in memory.
// Both are outside bytes: read them with the unaligned readers after a bounds check.
#pragma once

#include "uefi/base.h"

struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;  // the capsule's payload begins this many bytes after the header's start
  UINT32 Flags;
  UINT32 CapsuleImageSize;
};
static_assert(sizeof(EFI_CAPSULE_HEADER) == 28);
static_assert(offsetof(EFI_CAPSULE_HEADER, HeaderSize) == 16);
static_assert(offsetof(EFI_CAPSULE_HEADER, Flags) == 20);
static_assert(offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize) == 24);

// EFI_HOB_UEFI_CAPSULE: the capsule's memory is [BaseAddress, BaseAddress + Length).
struct EFI_HOB_UEFI_CAPSULE {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};
static_assert(sizeof(EFI_HOB_UEFI_CAPSULE) == 24);
static_assert(offsetof(EFI_HOB_UEFI_CAPSULE, BaseAddress) == 8);
static_assert(offsetof(EFI_HOB_UEFI_CAPSULE, Length) == 16);
