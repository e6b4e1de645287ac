// PLATFORM_STATE_PROTOCOL: sibling drivers install one instance per kind of platform state;
// each instance begins with the GUID of its kind and reports state values through GetState.
// Only bits 0 and 1 of a state value are ever interpreted by this driver.
#pragma once

#include "uefi/base.h"

struct PLATFORM_STATE_PROTOCOL;

// Writes the state value for Index into the caller's 8-byte State location.
typedef EFI_STATUS(EFIAPI *PLATFORM_STATE_GET_STATE)(PLATFORM_STATE_PROTOCOL *This, UINT32 Index, VOID *State);
// Brings the instance's state values up to date before they are read.
typedef EFI_STATUS(EFIAPI *PLATFORM_STATE_REFRESH)(PLATFORM_STATE_PROTOCOL *This);

struct PLATFORM_STATE_PROTOCOL {
  EFI_GUID StateKind;
  VOID *Reserved16;
  PLATFORM_STATE_GET_STATE GetState;
  VOID *Reserved32[3];
  PLATFORM_STATE_REFRESH Refresh;
};
static_assert(offsetof(PLATFORM_STATE_PROTOCOL, StateKind) == 0);
static_assert(offsetof(PLATFORM_STATE_PROTOCOL, GetState) == 24);
static_assert(offsetof(PLATFORM_STATE_PROTOCOL, Refresh) == 56);
static_assert(sizeof(PLATFORM_STATE_PROTOCOL) == 64);

inline constexpr EFI_GUID gPlatformStateProtocolGuid = {
    0x2846B2A8, 0x77C8, 0x4432, {0x86, 0xEC, 0x19, 0x9F, 0x20, 0x5D, 0x37, 0xCA}};

// The kinds this driver reads.
inline constexpr EFI_GUID gPlatformStateKindAGuid = {
    0xB2D39F58, 0x0D08, 0x41AF, {0x8C, 0xA0, 0xAF, 0x72, 0x8B, 0xCC, 0x02, 0xA7}};
inline constexpr EFI_GUID gPlatformStateKindBGuid = {
    0x0C2B28C2, 0x2399, 0x4302, {0xA8, 0x31, 0x02, 0x22, 0x9D, 0x99, 0x8A, 0xE3}};
inline constexpr EFI_GUID gPlatformStateKindCGuid = {
    0x16CB32FE, 0x532A, 0x4AD0, {0x9B, 0x9B, 0x1E, 0x66, 0x35, 0x9F, 0x20, 0x36}};
inline constexpr EFI_GUID gPlatformStateKindDGuid = {
    0x3B3E7B1F, 0xE27E, 0x46EC, {0x80, 0xF7, 0x70, 0xC8, 0x8B, 0x69, 0xA3, 0x77}};
