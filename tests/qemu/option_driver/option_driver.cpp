// TestOptionDriver.efi: the boot-service driver the QEMU harness puts in Driver#### options.
// Started by the platform hook driver, it records the LoadOptions it found in its loaded-image
// protocol and, when asked by them, appends an entry to BootOrder. It stays resident and does
// nothing else.
#include "core/platform_variables.h"
#include "option_driver_record.h"
#include "platform_guids.h"
#include "uefi/loaded_image.h"
#include "uefi/system_table.h"

namespace {
using namespace option_driver;

constexpr UINTN kMaxBootOrderEntries = 64;

bool StartsWithAppendRequest(const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  if (Image->LoadOptions == nullptr || Image->LoadOptionsSize < sizeof(kAppendBootOrder)) return false;
  const UINT8 *Options = static_cast<const UINT8 *>(Image->LoadOptions);
  for (UINTN I = 0; I < sizeof(kAppendBootOrder); ++I) {
    if (Options[I] != kAppendBootOrder[I]) return false;
  }
  return true;
}

VOID RecordLoadOptions(EFI_RUNTIME_SERVICES *Rt, const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  UINT8 Record[4 + kMaxRecorded];
  const UINTN Copied = Image->LoadOptionsSize < kMaxRecorded ? Image->LoadOptionsSize : kMaxRecorded;
  WriteUnaligned32(Record, Image->LoadOptionsSize);
  const UINT8 *Options = static_cast<const UINT8 *>(Image->LoadOptions);
  for (UINTN I = 0; I < Copied; ++I) Record[4 + I] = Options[I];
  Rt->SetVariable(kOptionDriverRecordName, &gOptionDriverRecordGuid, kRecordAttributes, 4 + Copied, Record);
}

VOID AppendToBootOrder(EFI_RUNTIME_SERVICES *Rt) {
  UINT16 Order[kMaxBootOrderEntries + 1];
  UINTN Size = kMaxBootOrderEntries * sizeof(UINT16);
  UINT32 Attributes = 0;
  if (EFI_ERROR(Rt->GetVariable(kBootOrderName, &gEfiGlobalVariableGuid, &Attributes, &Size, Order))) return;
  Order[Size / sizeof(UINT16)] = kAppendedBootOption;
  Rt->SetVariable(kBootOrderName, &gEfiGlobalVariableGuid, Attributes, (Size / sizeof(UINT16) + 1) * sizeof(UINT16),
                  Order);
}
}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(SystemTable->BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface))) {
    return EFI_SUCCESS;
  }
  const auto *Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  RecordLoadOptions(SystemTable->RuntimeServices, Image);
  if (StartsWithAppendRequest(Image)) AppendToBootOrder(SystemTable->RuntimeServices);
  return EFI_SUCCESS;
}
