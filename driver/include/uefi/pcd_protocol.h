// PCD_PROTOCOL: the PI dynamic PCD service. Members in their interface order; the driver reads
// one BOOLEAN token through GetBool (slot 6), the members after GetSize are not declared.
#pragma once

#include "uefi/base.h"

typedef VOID(EFIAPI *PCD_PROTOCOL_SET_SKU)(UINTN SkuId);
typedef UINT8(EFIAPI *PCD_PROTOCOL_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET64)(UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_SIZE)(UINTN TokenNumber);

struct PCD_PROTOCOL {
  PCD_PROTOCOL_SET_SKU SetSku;
  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  PCD_PROTOCOL_GET_POINTER GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN GetBool;
  PCD_PROTOCOL_GET_SIZE GetSize;
};
static_assert(offsetof(PCD_PROTOCOL, GetBool) == 6 * sizeof(VOID *));

inline constexpr EFI_GUID gPcdProtocolGuid = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
