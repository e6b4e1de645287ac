// Gathering the Driver#### variables into mDriverOptionList, and dropping from DriverOrder
// the entries that name no collected option.
#include "core/platform_variables.h"
#include "keep_symbol.h"
#include "driver_options/driver_option.h"
#include "lib/firmware_helpers.h"

KEEP_SYMBOL PLATFORM_DRIVER_OPTION *mDriverOptionList;

namespace {
constexpr UINTN kMinNameBufferSize = 1024;
constexpr UINTN kMaxDriverOrderRewrite = 32;
constexpr CHAR16 kDriverPrefix[] = u"Driver";
constexpr UINTN kDriverPrefixLength = 6;
constexpr UINTN kOptionDigits = 4;

// The value of an upper-case hexadecimal digit, or -1.
INTN HexDigit(CHAR16 C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

// TRUE for exactly "Driver" and four upper-case hex digits; *OptionNumber gets their value.
bool MatchDriverOptionName(const CHAR16 *Name, UINT16 *OptionNumber) {
  for (UINTN I = 0; I < kDriverPrefixLength; ++I) {
    if (Name[I] != kDriverPrefix[I]) return false;
  }
  UINT16 Number = 0;
  for (UINTN I = 0; I < kOptionDigits; ++I) {
    const INTN Digit = HexDigit(Name[kDriverPrefixLength + I]);
    if (Digit < 0) return false;
    Number = static_cast<UINT16>((Number << 4) | Digit);
  }
  if (Name[kDriverPrefixLength + kOptionDigits] != 0) return false;
  *OptionNumber = Number;
  return true;
}

// Appends a new record, or discards it when its option number is already listed: the record
// collected first stays, even if the variable changed since.
VOID AddDriverOption(PLATFORM_DRIVER_OPTION *Option) {
  if (FindDriverOption(Option->OptionNumber) != nullptr) {
    FreeDriverOption(Option);
    return;
  }
  Option->Next = nullptr;
  PLATFORM_DRIVER_OPTION **Tail = &mDriverOptionList;
  while (*Tail != nullptr) Tail = &(*Tail)->Next;
  *Tail = Option;
}

// Bytes of the NUL-terminated name in a Size-byte buffer, terminator included; 0 when the
// buffer holds no terminator.
UINTN NameSizeWithin(const CHAR16 *Name, UINTN Size) {
  for (UINTN I = 0; (I + 1) * sizeof(CHAR16) <= Size; ++I) {
    if (Name[I] == 0) return (I + 1) * sizeof(CHAR16);
  }
  return 0;
}

// GetNextVariableName from the name in *Name, growing the buffer once when the firmware asks
// for a larger one. On success *Name (BufferSize bytes) holds the next name and Guid its
// vendor.
EFI_STATUS NextVariableName(CHAR16 **Name, UINTN *BufferSize, EFI_GUID *Guid) {
  UINTN NameSize = *BufferSize;
  EFI_STATUS Status = gRT->GetNextVariableName(&NameSize, *Name, Guid);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  if (NameSize <= *BufferSize) return EFI_DEVICE_ERROR;
  CHAR16 *Larger = static_cast<CHAR16 *>(ReallocatePool(*BufferSize, NameSize, *Name));
  if (Larger == nullptr) return EFI_OUT_OF_RESOURCES;
  *Name = Larger;
  *BufferSize = NameSize;
  return gRT->GetNextVariableName(&NameSize, *Name, Guid);
}

// Collects the record of one global variable when its name is Driver#### and its contents
// are valid; anything else is skipped. FALSE when a valid option could not be recorded for
// lack of memory.
bool CollectVariable(const CHAR16 *Name, UINTN DataSize, const VOID *Data) {
  UINT16 OptionNumber = 0;
  if (!MatchDriverOptionName(Name, &OptionNumber)) return true;
  PLATFORM_DRIVER_OPTION *Option = nullptr;
  const EFI_STATUS Status = ParseDriverOption(DataSize, static_cast<const UINT8 *>(Data), OptionNumber, &Option);
  if (EFI_ERROR(Status)) return Status != EFI_OUT_OF_RESOURCES;
  AddDriverOption(Option);
  return true;
}

// Walks every variable of gEfiGlobalVariableGuid. Each pass starts from the previous pass's
// name in a fresh buffer; any failure ends the walk with what was collected so far. TRUE only
// when the walk reached the end of the store (EFI_NOT_FOUND) and recorded every valid option
// it met: only then does mDriverOptionList show which options are gone.
bool EnumerateDriverOptions() {
  CHAR16 *Previous = nullptr;
  UINTN PreviousSize = 0;  // bytes of the previous name, terminator included
  bool Complete = true;
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  for (;;) {
    UINTN BufferSize = PreviousSize > kMinNameBufferSize ? PreviousSize : kMinNameBufferSize;
    CHAR16 *Name = static_cast<CHAR16 *>(AllocateZeroPool(BufferSize));
    if (Name == nullptr) break;
    if (Previous != nullptr) CopyMem(Name, Previous, PreviousSize);
    EFI_GUID Guid = gEfiGlobalVariableGuid;
    do {
      Status = NextVariableName(&Name, &BufferSize, &Guid);
    } while (!EFI_ERROR(Status) && !GuidEqual(Guid, gEfiGlobalVariableGuid));
    const UINTN NameSize = EFI_ERROR(Status) ? 0 : NameSizeWithin(Name, BufferSize);
    UINTN DataSize = 0;
    VOID *Data = nullptr;
    if (NameSize == 0 || EFI_ERROR(ReadGlobalVariable(Name, nullptr, &DataSize, &Data))) {
      if (Status == EFI_SUCCESS) Status = EFI_DEVICE_ERROR;  // a name or a read that failed
      FreePool(Name);
      break;
    }
    Complete = CollectVariable(Name, DataSize, Data) && Complete;
    FreePool(Data);
    if (Previous != nullptr) FreePool(Previous);
    Previous = Name;
    PreviousSize = NameSize;
  }
  if (Previous != nullptr) FreePool(Previous);
  return Complete && Status == EFI_NOT_FOUND;
}

// Keeps the DriverOrder entries that name a collected option, in their order (duplicates
// included), and writes them back when some were dropped and at most 32 are kept.
EFI_STATUS PruneDriverOrder() {
  UINTN Size = 0;
  VOID *Order = nullptr;
  if (EFI_ERROR(ReadGlobalVariable(kDriverOrderName, nullptr, &Size, &Order))) return EFI_OUT_OF_RESOURCES;
  UINT16 *Kept = static_cast<UINT16 *>(AllocateZeroPool(Size));
  if (Kept == nullptr) {
    FreePool(Order);
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN Count = Size / sizeof(UINT16);
  UINTN KeptCount = 0;
  for (UINTN I = 0; I < Count; ++I) {
    const UINT16 Number = ReadUnaligned16(static_cast<const UINT8 *>(Order) + I * sizeof(UINT16));
    if (FindDriverOption(Number) != nullptr) Kept[KeptCount++] = Number;
  }
  // Size 0 deletes DriverOrder when no entry is left.
  if (KeptCount != Count && KeptCount <= kMaxDriverOrderRewrite) {
    gRT->SetVariable(kDriverOrderName, &gEfiGlobalVariableGuid, VARIABLE_ATTRIBUTES_NV_BS_RT,
                     KeptCount * sizeof(UINT16), Kept);
  }
  FreePool(Kept);
  FreePool(Order);
  return EFI_SUCCESS;
}

}  // namespace

PLATFORM_DRIVER_OPTION *FindDriverOption(UINT16 OptionNumber) {
  for (PLATFORM_DRIVER_OPTION *Option = mDriverOptionList; Option != nullptr; Option = Option->Next) {
    if (Option->OptionNumber == OptionNumber) return Option;
  }
  return nullptr;
}

EFI_STATUS CollectDriverOptions() {
  // After a walk that ended early, an option missing from the list may still be stored: pruning
  // then would drop valid options from DriverOrder for good, after one transient failure.
  if (!EnumerateDriverOptions()) return EFI_SUCCESS;
  return PruneDriverOrder();
}
