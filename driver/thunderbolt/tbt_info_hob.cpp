#include "thunderbolt/tbt_info_hob.h"

#include "lib/firmware_helpers.h"
#include "platform_guids.h"

namespace {

// The HOB once found. The HOB list lives as long as boot services, so the address stays good.
constinit const UINT8 *mTbtInfoHob = nullptr;

}  // namespace

EFI_STATUS TbtLocateInfoHob(const UINT8 **Hob) {
  *Hob = nullptr;
  if (mTbtInfoHob == nullptr) {
    VOID *HobList = nullptr;
    if (EFI_ERROR(GetConfigurationTable(&gEfiHobListGuid, &HobList)) || HobList == nullptr) return EFI_NOT_FOUND;
    const UINT8 *Found = static_cast<const UINT8 *>(GetNextGuidHob(&gTbtInfoHobGuid, HobList));
    if (Found == nullptr) return EFI_NOT_FOUND;
    // The configuration copies TBT_INFO_HOB_READ_SIZE bytes; a shorter HOB would be read past
    // its end.
    if (ReadUnaligned16(Found + 2) < TBT_INFO_HOB_READ_SIZE) return EFI_NOT_FOUND;
    mTbtInfoHob = Found;
  }
  *Hob = mTbtInfoHob;
  return EFI_SUCCESS;
}
