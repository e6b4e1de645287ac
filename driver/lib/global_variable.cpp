// Readers of variables of gEfiGlobalVariableGuid.
#include "uefi/global_variable.h"
#include "lib/firmware_helpers.h"

namespace {
// A value of up to 1024 bytes needs only one GetVariable call; a larger one costs a second
// allocation and a second read.
constexpr UINTN kFirstReadSize = 1024;
}

EFI_STATUS ReadGlobalVariable(const CHAR16 *Name, UINT32 *Attributes, UINTN *DataSize, VOID **Data) {
  // The outputs are cleared before anything can fail, so every error return leaves size 0 and a
  // null pointer.
  if (Attributes != nullptr) *Attributes = 0;
  *DataSize = 0;
  *Data = nullptr;

  VOID *Buffer = nullptr;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, kFirstReadSize, &Buffer);
  if (EFI_ERROR(Status)) return Status;

  UINT32 Attr = 0;
  UINTN Size = kFirstReadSize;
  Status = gRT->GetVariable(Name, &gEfiGlobalVariableGuid, &Attr, &Size, Buffer);
  bool InFirstBuffer = true;
  // The failed read has put the needed size in Size: for a 3000-byte value the second buffer gets
  // 3000 bytes. A value that grows again before the second read ends as an error, as there is no
  // third try.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    gBS->FreePool(Buffer);
    Buffer = nullptr;
    Status = gBS->AllocatePool(EfiBootServicesData, Size, &Buffer);
    if (EFI_ERROR(Status)) return Status;
    Status = gRT->GetVariable(Name, &gEfiGlobalVariableGuid, &Attr, &Size, Buffer);
    InFirstBuffer = false;
  }
  if (EFI_ERROR(Status)) {
    gBS->FreePool(Buffer);
    return Status;
  }

  // The first buffer is usually too large, so a 4-byte value is handed out in a 4-byte copy and
  // the 1024 bytes are released. The second buffer was already allocated to size.
  if (InFirstBuffer) {
    VOID *Copy = AllocateCopyPool(Size, Buffer);
    gBS->FreePool(Buffer);
    if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
    Buffer = Copy;
  }
  if (Attributes != nullptr) *Attributes = Attr;
  *DataSize = Size;
  *Data = Buffer;
  return EFI_SUCCESS;
}

EFI_STATUS ProbeGlobalVariable(const CHAR16 *Name, UINTN *DataSize, VOID **Data) {
  return ProbeVariable(Name, &gEfiGlobalVariableGuid, nullptr, DataSize, Data);
}
