// Reading a variable of unknown size: a first GetVariable asks for the size, a second reads
// into a buffer of that size. The variable may change between the two (another agent, a
// runtime writer): one that grew meanwhile does not fit and is a failed read, never a size
// larger than the buffer.
#include "lib/firmware_helpers.h"

EFI_STATUS ProbeVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID **Data) {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, nullptr, &Size, nullptr);
  // A variable holds at least one byte: a probe that succeeds found nothing to read.
  if (Status == EFI_SUCCESS) return EFI_NOT_FOUND;
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  const UINTN BufferSize = Size;
  VOID *Buffer = AllocateZeroPool(BufferSize);
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT32 Attr = 0;
  Status = gRT->GetVariable(Name, Guid, &Attr, &Size, Buffer);
  // Whatever the store says, never a size beyond the buffer, nor an empty variable.
  if (!EFI_ERROR(Status) && Size > BufferSize) Status = EFI_BUFFER_TOO_SMALL;
  if (!EFI_ERROR(Status) && Size == 0) Status = EFI_NOT_FOUND;
  if (EFI_ERROR(Status)) {
    FreePool(Buffer);
    return Status;
  }
  if (Attributes != nullptr) *Attributes = Attr;
  *DataSize = Size;
  *Data = Buffer;
  return EFI_SUCCESS;
}

bool VariableAlreadyHolds(const VOID *Stored, UINTN StoredSize, const VOID *Data, UINTN Size) {
  return Stored != nullptr && StoredSize == Size && CompareMem(Stored, Data, Size) == 0;
}
