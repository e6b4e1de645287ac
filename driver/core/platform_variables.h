// The UEFI variables the driver reads and writes: vendor GUIDs, names, write attributes, the
// fixed buffer sizes it reads them with, and the MorvatSecurityConfig record.
#pragma once

#include "uefi/base.h"
#include "uefi/global_variable.h"

inline constexpr EFI_GUID gEfiMemoryTypeInformationGuid = {
    0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};
inline constexpr EFI_GUID EFI_CAPSULE_VENDOR_GUID = {
    0x711C703F, 0xC285, 0x4B10, {0xA3, 0xB0, 0x36, 0xEC, 0xBD, 0x3C, 0x8B, 0xE2}};
inline constexpr EFI_GUID gPlatformVariableGuid = {
    0x2A4DC6B7, 0x41F5, 0x45DD, {0xB4, 0x6F, 0x2D, 0xD3, 0x34, 0xC1, 0xCF, 0x65}};
inline constexpr EFI_GUID gSecurityConfigVariableGuid = {
    0xA2C1808F, 0x0D4F, 0x4CC9, {0xA6, 0x19, 0xD1, 0xE6, 0x41, 0xD3, 0x9D, 0x49}};
inline constexpr EFI_GUID gSetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline constexpr EFI_GUID gSecureFlashPolicyVariableGuid = {
    0xEDB0AC07, 0x2737, 0x4440, {0xBC, 0x7C, 0x4B, 0x34, 0x6B, 0xE5, 0x3E, 0x58}};
inline constexpr EFI_GUID gWolInfoVariableGuid = {
    0x0AF4027F, 0x9B58, 0x41C0, {0xB6, 0x2F, 0xCD, 0x3A, 0x1C, 0xEF, 0x54, 0xEE}};
inline constexpr EFI_GUID gWmaSupportVariableGuid = {
    0x286091EF, 0x33A8, 0x48E6, {0xAF, 0x77, 0x1E, 0x03, 0x34, 0x4C, 0x7A, 0x18}};

// Attributes of the driver's writes.
constexpr UINT32 VARIABLE_ATTRIBUTES_NV_BS = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;  // 3
constexpr UINT32 VARIABLE_ATTRIBUTES_NV_BS_RT = VARIABLE_ATTRIBUTES_NV_BS | EFI_VARIABLE_RUNTIME_ACCESS;   // 7

// Names.
inline constexpr CHAR16 kDriverOrderName[] = u"DriverOrder";
inline constexpr CHAR16 kBootOrderName[] = u"BootOrder";
inline constexpr CHAR16 kLastMemoryMapInfoName[] = u"LastMemoryMapInfomation";
inline constexpr CHAR16 kMemoryTypeInformationName[] = u"MemoryTypeInformation";
inline constexpr CHAR16 kSecurityConfigName[] = u"MorvatSecurityConfig";
inline constexpr CHAR16 kWmaSupportName[] = u"MorvatWmaSupport";
inline constexpr CHAR16 kCapsuleUpdateDataHddName[] = u"CapsuleUpdateDataHDD";
inline constexpr CHAR16 kCapsuleUpdateDataName[] = u"CapsuleUpdateData";
inline constexpr CHAR16 kSecureFlashPolicyName[] = u"MorvatSecureFlashSecurityPolicy";
inline constexpr CHAR16 kWolInfoName[] = u"MorvatWolInfo";
inline constexpr CHAR16 kLwoName[] = u"LWO";
inline constexpr CHAR16 kSetupName[] = u"Setup";
inline constexpr CHAR16 kMorvatConfigName[] = u"MorvatConfig";
inline constexpr CHAR16 kTbtEnumerationModeSyncName[] = u"TbtEnumerationModeSync";

// Fixed buffer sizes the variables are read with.
constexpr UINTN SECURITY_CONFIG_SIZE = 139;
constexpr UINTN WMA_SUPPORT_SIZE = 32;
constexpr UINTN SECURE_FLASH_POLICY_SIZE = 40;
constexpr UINTN SETUP_SIZE = 1458;
constexpr UINTN MORVAT_CONFIG_SIZE = 245;
constexpr UINTN TBT_ENUMERATION_MODE_SYNC_SIZE = 1;

// MorvatSecurityConfig: 139 one-byte settings written by the setup forms, never by the driver.
// Only these bytes are interpreted; all others are opaque.
struct MORVAT_SECURITY_CONFIG {
  UINT8 Opaque0[18];
  UINT8 DigestCheckWaived;       // 18: non-zero waives the capsule digest comparison
  UINT8 Opaque19[3];
  UINT8 WmaMode0Enable;          // 22
  UINT8 Opaque23;
  UINT8 NetworkCardCheckEnable;  // 24
  UINT8 WmaMode3Enable;          // 25
  UINT8 Opaque26[20];
  UINT8 RollbackPrevention;      // 46: exactly 1 applies the roll-back rule
  UINT8 Opaque47[12];
  UINT8 TbtLevelSyncEnable;      // 59: 0 turns the Thunderbolt level sync off
  UINT8 Opaque60[79];
};
static_assert(sizeof(MORVAT_SECURITY_CONFIG) == SECURITY_CONFIG_SIZE);
static_assert(offsetof(MORVAT_SECURITY_CONFIG, DigestCheckWaived) == 18);
static_assert(offsetof(MORVAT_SECURITY_CONFIG, WmaMode0Enable) == 22);
static_assert(offsetof(MORVAT_SECURITY_CONFIG, NetworkCardCheckEnable) == 24);
static_assert(offsetof(MORVAT_SECURITY_CONFIG, WmaMode3Enable) == 25);
static_assert(offsetof(MORVAT_SECURITY_CONFIG, RollbackPrevention) == 46);
static_assert(offsetof(MORVAT_SECURITY_CONFIG, TbtLevelSyncEnable) == 59);

// Reads MorvatSecurityConfig into Config with the fixed 139-byte buffer. Bytes beyond a shorter
// stored record read as 0, so that no reader takes undefined bytes as settings. A larger or
// absent record fails (EFI_BUFFER_TOO_SMALL, EFI_NOT_FOUND) and counts as unreadable.
EFI_STATUS ReadSecurityConfig(MORVAT_SECURITY_CONFIG *Config, UINT32 *Attributes);
