// Pool helpers over the boot service AllocatePool, always EfiBootServicesData.
#include "lib/firmware_helpers.h"

VOID *AllocatePool(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID *AllocateZeroPool(UINTN Size) {
  VOID *Buffer = AllocatePool(Size);
  if (Buffer != nullptr && Size != 0) ZeroMem(Buffer, Size);
  return Buffer;
}

VOID *AllocateCopyPool(UINTN Size, const VOID *Source) {
  VOID *Buffer = AllocatePool(Size);
  if (Buffer != nullptr && Size != 0) CopyMem(Buffer, Source, Size);
  return Buffer;
}

// Growing from 16 to 24 bytes copies 16 and leaves the last 8 zero; shrinking copies only NewSize
// bytes.
VOID *ReallocatePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *NewBuffer = AllocateZeroPool(NewSize);
  // On failure OldBuffer is neither freed nor changed, so the caller still owns it. After success
  // the old pointer must not be used again.
  if (NewBuffer == nullptr) return nullptr;
  if (OldBuffer != nullptr) {
    CopyMem(NewBuffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
    FreePool(OldBuffer);
  }
  return NewBuffer;
}

VOID FreePool(VOID *Buffer) { gBS->FreePool(Buffer); }
