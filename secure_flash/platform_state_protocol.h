// PLATFORM_STATE_PROTOCOL as the digest requirement uses it. Stands in until the connect
// policy's shared declaration of the protocol lands; then this file goes.
#pragma once

#include "uefi/base.h"

struct PLATFORM_STATE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *PLATFORM_STATE_GET_STATE)(PLATFORM_STATE_PROTOCOL *This, UINT32 Index, VOID *State);
typedef EFI_STATUS(EFIAPI *PLATFORM_STATE_REFRESH)(PLATFORM_STATE_PROTOCOL *This);

struct PLATFORM_STATE_PROTOCOL {
  EFI_GUID StateKind;
  VOID *Member16;
  PLATFORM_STATE_GET_STATE GetState;
  VOID *Member32[3];
  PLATFORM_STATE_REFRESH Refresh;
};
static_assert(offsetof(PLATFORM_STATE_PROTOCOL, GetState) == 24);
static_assert(offsetof(PLATFORM_STATE_PROTOCOL, Refresh) == 56);

inline constexpr EFI_GUID gPlatformStateProtocolGuid = {
    0x2846B2A8, 0x77C8, 0x4432, {0x86, 0xEC, 0x19, 0x9F, 0x20, 0x5D, 0x37, 0xCA}};
inline constexpr EFI_GUID gPlatformStateKindAGuid = {
    0xB2D39F58, 0x0D08, 0x41AF, {0x8C, 0xA0, 0xAF, 0x72, 0x8B, 0xCC, 0x02, 0xA7}};
inline constexpr EFI_GUID gPlatformStateKindBGuid = {
    0x0C2B28C2, 0x2399, 0x4302, {0xA8, 0x31, 0x02, 0x22, 0x9D, 0x99, 0x8A, 0xE3}};
