// WMA_SUPPORT_PROTOCOL, a sibling driver's service that takes the requests stored in the
// MorvatWmaSupport variable, and the layouts of that variable and of one request.
#pragma once

#include "uefi/base.h"

// MorvatWmaSupport (32 bytes, little-endian). A value of 0 means "no request of that mode".
// Read field by field with ReadUnaligned32 at these offsets.
constexpr UINTN WMA_SUPPORT_MODE12_VALUE_OFFSET = 0;   // sent as mode 1 or 2, chosen by Mode12Select
constexpr UINTN WMA_SUPPORT_MODE3_VALUE_OFFSET = 4;
constexpr UINTN WMA_SUPPORT_MODE0_VALUE_OFFSET = 8;
constexpr UINTN WMA_SUPPORT_MODE0_EXTRA_OFFSET = 12;
constexpr UINTN WMA_SUPPORT_MODE1_EXTRA_OFFSET = 16;
constexpr UINTN WMA_SUPPORT_MODE12_SELECT_OFFSET = 20;  // 1 = mode 1, 2 = mode 2, other = neither
constexpr UINTN WMA_SUPPORT_CRC_OFFSET = 28;            // CRC-32 of bytes 0..27
constexpr UINTN WMA_SUPPORT_CRC_COVERED_SIZE = 28;

// One request as WmaRequest takes it; Extra is WMA_REQUEST_NO_EXTRA where a mode has no second value.
struct WMA_REQUEST_DATA {
  UINT32 Value;
  UINT32 Extra;
};
static_assert(sizeof(WMA_REQUEST_DATA) == 8);
static_assert(offsetof(WMA_REQUEST_DATA, Extra) == 4);

constexpr UINT32 WMA_REQUEST_NO_EXTRA = 0xFFFFFFFF;

struct WMA_SUPPORT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *WMA_SUPPORT_REQUEST)(WMA_SUPPORT_PROTOCOL *This, UINT32 Mode, WMA_REQUEST_DATA *Request);

struct WMA_SUPPORT_PROTOCOL {
  WMA_SUPPORT_REQUEST WmaRequest;
};
static_assert(offsetof(WMA_SUPPORT_PROTOCOL, WmaRequest) == 0);

inline constexpr EFI_GUID gWmaSupportProtocolGuid = {
    0x4212A9D4, 0x4A92, 0x4BFB, {0xB4, 0x7F, 0x27, 0x34, 0x35, 0x5F, 0x54, 0xAC}};
