#include "sim/trace/guid_names.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "boot_manager_callback.h"
#include "boot_option_service.h"
#include "capsule_image.h"
#include "capsule_signature.h"
#include "core/platform_variables.h"
#include "host/json/value_readers.h"
#include "ec_access.h"
#include "platform_data.h"
#include "platform_guids.h"
#include "platform_hook.h"
#include "thunderbolt/tbt_info_hob.h"
#include "uefi/pci_io.h"
#include "progress_message.h"
#include "uefi/mp_services.h"
#include "platform_state.h"
#include "post_message.h"
#include "uefi/device_path_from_text.h"
#include "uefi/legacy_bios.h"
#include "uefi/pcd_protocol.h"
#include "wma_support.h"

namespace sim {
namespace {

struct NamedGuid {
  const char *Name;
  EFI_GUID Guid;
};

const NamedGuid kKnownGuids[] = {
    {"gEfiGlobalVariableGuid", gEfiGlobalVariableGuid},
    {"gEfiMemoryTypeInformationGuid", gEfiMemoryTypeInformationGuid},
    {"EFI_CAPSULE_VENDOR_GUID", EFI_CAPSULE_VENDOR_GUID},
    {"gPlatformVariableGuid", gPlatformVariableGuid},
    {"gSecurityConfigVariableGuid", gSecurityConfigVariableGuid},
    {"gSetupVariableGuid", gSetupVariableGuid},
    {"gSecureFlashPolicyVariableGuid", gSecureFlashPolicyVariableGuid},
    {"gWolInfoVariableGuid", gWolInfoVariableGuid},
    {"gWmaSupportVariableGuid", gWmaSupportVariableGuid},
    {"gEfiHobListGuid", gEfiHobListGuid},
    {"gEfiDxeServicesTableGuid", gEfiDxeServicesTableGuid},
    {"gEfiVariableWriteArchProtocolGuid", gEfiVariableWriteArchProtocolGuid},
    {"gEfiDevicePathProtocolGuid", gEfiDevicePathProtocolGuid},
    {"gEfiLoadedImageProtocolGuid", gEfiLoadedImageProtocolGuid},
    {"gMemoryInfoTriggerProtocolGuid", gMemoryInfoTriggerProtocolGuid},
    {"gPlatformFlagsHobGuid", gPlatformFlagsHobGuid},
    {"gPlatformConnectEventGroupGuid", gPlatformConnectEventGroupGuid},
    {"gHook10011EventGroupGuid", gHook10011EventGroupGuid},
    {"gHook10021EventGroupGuid", gHook10021EventGroupGuid},
    {"gHook10030EventGroupGuid", gHook10030EventGroupGuid},
    {"gHook10020EventGroupGuid", gHook10020EventGroupGuid},
    {"gHook10012EventGroupGuid", gHook10012EventGroupGuid},
    {"gHook10018EventGroupGuid", gHook10018EventGroupGuid},
    {"gPlatformHookProtocolGuid", gPlatformHookProtocolGuid},
    {"gBootManagerCallbackProtocolGuid", gBootManagerCallbackProtocolGuid},
    {"gProgressMessageProtocolGuid", gProgressMessageProtocolGuid},
    {"gEcAccessProtocolGuid", gEcAccessProtocolGuid},
    {"gPlatformDataProtocolGuid", gPlatformDataProtocolGuid},
    {"gEfiMpServiceProtocolGuid", gEfiMpServiceProtocolGuid},
    {"gBootOptionServiceProtocolGuid", gBootOptionServiceProtocolGuid},
    {"gEfiLegacyBiosProtocolGuid", gEfiLegacyBiosProtocolGuid},
    {"gEfiDevicePathFromTextProtocolGuid", gEfiDevicePathFromTextProtocolGuid},
    {"gWmaSupportProtocolGuid", gWmaSupportProtocolGuid},
    {"gPlatformStateProtocolGuid", gPlatformStateProtocolGuid},
    {"gPlatformStateKindAGuid", gPlatformStateKindAGuid},
    {"gPlatformStateKindBGuid", gPlatformStateKindBGuid},
    {"gPlatformStateKindCGuid", gPlatformStateKindCGuid},
    {"gPlatformStateKindDGuid", gPlatformStateKindDGuid},
    {"gPcdProtocolGuid", gPcdProtocolGuid},
    {"gPostMessageProtocolGuid", gPostMessageProtocolGuid},
    {"gTbtInfoHobGuid", gTbtInfoHobGuid},
    {"gEfiPciIoProtocolGuid", gEfiPciIoProtocolGuid},
    {"gCapsuleSignatureProtocolGuid", gCapsuleSignatureProtocolGuid},
    {"gCapsuleBiosImageFileGuid", gCapsuleBiosImageFileGuid},
    {"gCapsuleFlashPackageFileGuid", gCapsuleFlashPackageFileGuid},
};

}  // namespace

bool operator<(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0; }
bool operator==(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

std::string GuidToString(const EFI_GUID &G) {
  char Buf[40];
  std::snprintf(Buf, sizeof(Buf), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Buf;
}

std::optional<EFI_GUID> ParseGuid(const std::string &Input) { return jsonvalues::ParseGuidText(Input); }

std::string GuidName(const EFI_GUID &Guid) {
  for (const NamedGuid &N : kKnownGuids) {
    if (N.Guid == Guid) return N.Name;
  }
  return GuidToString(Guid);
}

std::optional<EFI_GUID> GuidFromNameOrText(const std::string &Text) {
  for (const NamedGuid &N : kKnownGuids) {
    if (Text == N.Name) return N.Guid;
  }
  return ParseGuid(Text);
}

std::string Utf16ToString(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    if (C >= 0x20 && C < 0x7F) {
      Out += static_cast<char>(C);
    } else {
      char Buf[8];
      std::snprintf(Buf, sizeof(Buf), "\\u%04X", static_cast<unsigned>(C));
      Out += Buf;
    }
  }
  return Out;
}

std::string Utf16ToString(const CHAR16 *Text) { return Text == nullptr ? "(null)" : Utf16ToString(std::u16string(Text)); }

// UTF-8 decoded into UCS-2 code units (characters beyond the BMP as surrogate pairs); a byte
// that starts no valid sequence stands for itself.
std::u16string StringToUtf16(const std::string &Text) {
  std::u16string Out;
  for (size_t I = 0; I < Text.size();) {
    const auto B = [&](size_t K) { return static_cast<unsigned char>(Text[K]); };
    const unsigned char Lead = B(I);
    size_t Length = Lead < 0x80 ? 1 : (Lead & 0xE0) == 0xC0 ? 2 : (Lead & 0xF0) == 0xE0 ? 3 : (Lead & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t Code = Length == 1 ? Lead : Length == 2 ? (Lead & 0x1Fu) : Length == 3 ? (Lead & 0x0Fu) : (Lead & 0x07u);
    for (size_t K = 1; K < Length; ++K) {
      if (I + K >= Text.size() || (B(I + K) & 0xC0) != 0x80) {
        Length = 0;
        break;
      }
      Code = (Code << 6) | (B(I + K) & 0x3Fu);
    }
    if (Length == 0) {
      Out += static_cast<char16_t>(Lead);
      ++I;
      continue;
    }
    if (Code >= 0x10000) {
      Code -= 0x10000;
      Out += static_cast<char16_t>(0xD800 + (Code >> 10));
      Out += static_cast<char16_t>(0xDC00 + (Code & 0x3FF));
    } else {
      Out += static_cast<char16_t>(Code);
    }
    I += Length;
  }
  return Out;
}

std::string HexBytes(const void *Data, size_t Size, size_t Max) {
  static const char kDigits[] = "0123456789ABCDEF";
  const auto *B = static_cast<const uint8_t *>(Data);
  std::string Out;
  for (size_t I = 0; I < Size && I < Max; ++I) {
    if (I != 0) Out += ' ';
    Out += kDigits[B[I] >> 4];
    Out += kDigits[B[I] & 15];
  }
  if (Size > Max) Out += " ...";
  return Out;
}

}  // namespace sim
