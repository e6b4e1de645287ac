#include "wol/wol_boot_option.h"

#include "boot_option_service.h"
#include "core/platform_variables.h"
#include "lib/device_path_checks.h"
#include "lib/device_path_text.h"
#include "lib/firmware_helpers.h"
#include "platform_hw/index_data_port.h"
#include "uefi/hob.h"
#include "wol/lwo_record.h"

namespace {

constexpr UINT8 kWolEnabled = 1;

// No node name of the converter matches this text, so it becomes one file path node.
constexpr CHAR16 kDefaultBootOptionText[] = u"BootOptionProtocol(af4aa878-2a2b-4efc-a79c-f5cc8f3d3803)";

constinit BOOLEAN mWolHookDone = FALSE;
constinit UINT8 mWolEnabled = 0;
constinit BOOT_OPTION_SERVICE_PROTOCOL *mBootOptionService = nullptr;

VOID PutUint64(UINT8 *Buffer, UINT64 Value) {
  WriteUnaligned32(Buffer, static_cast<UINT32>(Value));
  WriteUnaligned32(Buffer + 4, static_cast<UINT32>(Value >> 32));
}

// The Wake-on-LAN state: the port bit, or on an S4 resume the first byte stored in
// MorvatWolInfo (0 when there is none). Written back to MorvatWolInfo, one byte, with the
// attributes it was read with (7 when it could not be read), unless it holds that one byte.
UINT8 GetWolState() {
  UINT8 State = 0;
  UINT32 WriteAttributes = VARIABLE_ATTRIBUTES_NV_BS_RT;
  VOID *Stored = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(ProbeVariable(kWolInfoName, &gWolInfoVariableGuid, &WriteAttributes, &Size, &Stored))) {
    State = static_cast<const UINT8 *>(Stored)[0];
  }

  if (GetBootMode() != BOOT_ON_S4_RESUME) {
    State = (ReadIndexDataRegister(INDEX_DATA_STATUS_REGISTER) & INDEX_DATA_STATUS_WOL) != 0 ? 1 : 0;
  }

  // A MorvatWolInfo that holds just this byte already is not written again.
  if (!VariableAlreadyHolds(Stored, Size, &State, sizeof(State))) {
    gRT->SetVariable(kWolInfoName, &gWolInfoVariableGuid, WriteAttributes, sizeof(State), &State);
  }
  if (Stored != nullptr) FreePool(Stored);
  return State;
}

// The whole of LWO in a pool buffer. EFI_NOT_FOUND when it is absent; another error when it
// is there but cannot be read (EFI_OUT_OF_RESOURCES when the buffer cannot be had).
EFI_STATUS ReadLwoVariable(UINT8 **Record, UINTN *RecordSize) {
  *Record = nullptr;
  *RecordSize = 0;
  VOID *Buffer = nullptr;
  const EFI_STATUS Status = ProbeVariable(kLwoName, &gPlatformVariableGuid, nullptr, RecordSize, &Buffer);
  if (EFI_ERROR(Status)) return Status;
  *Record = static_cast<UINT8 *>(Buffer);
  return EFI_SUCCESS;
}

// Builds the default record (the converted text, no optional data), stores it in LWO with
// attributes 7 when Store says so, and returns it even when storing fails. EFI_NOT_FOUND when
// the device path cannot be built, EFI_OUT_OF_RESOURCES when the record buffer cannot be had.
EFI_STATUS CreateLwoVariable(UINT8 **Record, UINTN *RecordSize, bool Store) {
  *Record = nullptr;
  *RecordSize = 0;
  EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(kDefaultBootOptionText);
  if (Path == nullptr) return EFI_NOT_FOUND;
  // The converter drops a node it cannot build: a lone end node is a failed conversion, which
  // must not be stored as the boot option for good.
  const UINTN PathSize = DevicePathTotalSize(Path);
  if (PathSize <= END_DEVICE_PATH_LENGTH) {
    FreePool(Path);
    return EFI_NOT_FOUND;
  }
  const UINTN Size = LWO_SIZE_FIELDS + PathSize;
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroPool(Size));
  if (Buffer == nullptr) {
    FreePool(Path);
    return EFI_OUT_OF_RESOURCES;
  }
  PutUint64(Buffer + LWO_DEVICE_PATH_SIZE_OFFSET, PathSize);
  CopyMem(Buffer + LWO_DEVICE_PATH_OFFSET, Path, PathSize);
  PutUint64(Buffer + LWO_DEVICE_PATH_OFFSET + PathSize, 0);
  *Record = Buffer;
  *RecordSize = Size;
  if (Store) gRT->SetVariable(kLwoName, &gPlatformVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT, Size, Buffer);
  FreePool(Path);
  return EFI_SUCCESS;
}

// LWO as it is when it holds a usable record; otherwise the default record, which is stored
// when LWO is absent and replaces a stored record that is not usable. A record that is there
// but cannot be read, or that cannot be deleted, is never overwritten: the default is used
// for this boot only. Nothing is made when reading failed for want of pool.
EFI_STATUS GetLwoRecord(UINT8 **Record, UINTN *RecordSize, LWO_RECORD_VIEW *View) {
  EFI_STATUS Status = ReadLwoVariable(Record, RecordSize);
  if (Status == EFI_OUT_OF_RESOURCES) return Status;
  bool Store = Status == EFI_NOT_FOUND;
  if (!EFI_ERROR(Status)) {
    if (!EFI_ERROR(CheckLwoRecord(*Record, *RecordSize, View))) return EFI_SUCCESS;
    FreePool(*Record);
    *Record = nullptr;
    // Deleted first, so that the default can be stored whatever attributes the bad one had.
    Store = !EFI_ERROR(DeleteVariable(kLwoName, &gPlatformVariableGuid));
  }
  Status = CreateLwoVariable(Record, RecordSize, Store);
  if (EFI_ERROR(Status)) return Status;
  return CheckLwoRecord(*Record, *RecordSize, View);
}

}  // namespace

EFI_STATUS EFIAPI WolBootOptionHook(UINT32, UINT32, VOID *, UINT32) {
  if (mWolHookDone) return EFI_SUCCESS;
  // Set before anything can fail: the work is attempted once per boot only.
  mWolHookDone = TRUE;

  if (mBootOptionService == nullptr) {
    // Installed without an interface or without the member called: no service to hand to.
    mBootOptionService = LocateSibling(&gBootOptionServiceProtocolGuid, &BOOT_OPTION_SERVICE_PROTOCOL::Word2);
    if (mBootOptionService == nullptr) return EFI_NOT_FOUND;
  }

  mWolEnabled = GetWolState();

  UINT8 *Record = nullptr;
  UINTN RecordSize = 0;
  LWO_RECORD_VIEW View = {};
  const EFI_STATUS Status = GetLwoRecord(&Record, &RecordSize, &View);
  if (Record == nullptr) return EFI_SUCCESS;
  if (!EFI_ERROR(Status) && mWolEnabled == kWolEnabled) {
    mBootOptionService->Word2(View.DevicePath, 0, View.OptionalData, View.OptionalDataSize, 0);
  }
  FreePool(Record);
  return EFI_SUCCESS;
}
