// PLATFORM_DRIVER_OPTION: a validated Driver#### load option held in pool copies, and the
// list of them the driver keeps for the whole boot.
#pragma once

#include "uefi/base.h"
#include "uefi/device_path.h"

// EFI_LOAD_OPTION attribute bits.
constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;

// EFI_LOAD_OPTION layout: the fixed fields before the description.
constexpr UINTN LOAD_OPTION_ATTRIBUTES_OFFSET = 0;
constexpr UINTN LOAD_OPTION_FILE_PATH_LIST_LENGTH_OFFSET = 4;
constexpr UINTN LOAD_OPTION_DESCRIPTION_OFFSET = 6;

constexpr UINT64 PLATFORM_DRIVER_OPTION_KIND = 2;

// One record per accepted variable. It owns five pool buffers: Description, FilePathList,
// OptionalData (NULL when OptionalDataSize is 0), Variable and the record itself.
struct PLATFORM_DRIVER_OPTION {
  UINT16 OptionNumber;                     // the four hex digits of Driver####
  UINT64 Kind;                             // PLATFORM_DRIVER_OPTION_KIND
  UINT32 Attributes;                       // of the load option
  UINTN DescriptionSize;                   // bytes, terminator included
  CHAR16 *Description;
  UINT16 FilePathListLength;
  EFI_DEVICE_PATH_PROTOCOL *FilePathList;  // FilePathListLength bytes
  UINTN DevicePathCount;                   // END_ENTIRE nodes in FilePathList
  UINT32 OptionalDataSize;
  VOID *OptionalData;
  UINTN VariableSize;
  VOID *Variable;                          // the whole variable
  UINT32 Crc32;                            // of the whole variable
  PLATFORM_DRIVER_OPTION *Next;            // link in mDriverOptionList
};
static_assert(offsetof(PLATFORM_DRIVER_OPTION, OptionNumber) == 0);
static_assert(offsetof(PLATFORM_DRIVER_OPTION, Kind) == 8);
static_assert(offsetof(PLATFORM_DRIVER_OPTION, Attributes) == 16);
static_assert(offsetof(PLATFORM_DRIVER_OPTION, DescriptionSize) == 24);
static_assert(offsetof(PLATFORM_DRIVER_OPTION, Description) == 32);
static_assert(offsetof(PLATFORM_DRIVER_OPTION, FilePathListLength) == 40);
static_assert(offsetof(PLATFORM_DRIVER_OPTION, FilePathList) == 48);
static_assert(offsetof(PLATFORM_DRIVER_OPTION, DevicePathCount) == 56);
static_assert(offsetof(PLATFORM_DRIVER_OPTION, OptionalDataSize) == 64);
static_assert(offsetof(PLATFORM_DRIVER_OPTION, OptionalData) == 72);
static_assert(offsetof(PLATFORM_DRIVER_OPTION, VariableSize) == 80);
static_assert(offsetof(PLATFORM_DRIVER_OPTION, Variable) == 88);
static_assert(offsetof(PLATFORM_DRIVER_OPTION, Crc32) == 96);
static_assert(offsetof(PLATFORM_DRIVER_OPTION, Next) == 104);
static_assert(sizeof(PLATFORM_DRIVER_OPTION) == 112);

// Every record collected this boot, in the order first found; no two share an OptionNumber.
// Records are never removed or freed: the list only grows.
extern PLATFORM_DRIVER_OPTION *mDriverOptionList;

// D of a load option: bytes of the description at offset 6, terminator included, or 0 when no
// NUL character lies wholly inside the DataSize bytes.
UINTN LoadOptionDescriptionSize(const UINT8 *Data, UINTN DataSize);

// TRUE when the DataSize bytes at Data hold a load option this driver may load: a description
// NUL-terminated inside the data, a non-empty FilePathList inside the data, and a first device
// path whose nodes lie inside the FilePathList and end with an END_ENTIRE node. Reads nothing
// outside the DataSize bytes.
BOOLEAN IsValidLoadOption(const UINT8 *Data, UINTN DataSize);

// Builds a record owning copies of the parts of a valid load option. EFI_INVALID_PARAMETER for
// invalid data (nothing allocated), EFI_OUT_OF_RESOURCES when a copy cannot be allocated
// (nothing left allocated); *Option is written only on EFI_SUCCESS, with a record the caller
// owns.
EFI_STATUS ParseDriverOption(UINTN DataSize, const UINT8 *Data, UINT16 OptionNumber, PLATFORM_DRIVER_OPTION **Option);

// Frees a record and the buffers it owns.
VOID FreeDriverOption(PLATFORM_DRIVER_OPTION *Option);

// The first listed record with OptionNumber, or NULL.
PLATFORM_DRIVER_OPTION *FindDriverOption(UINT16 OptionNumber);

// Gathers every valid Driver#### variable of gEfiGlobalVariableGuid into mDriverOptionList
// (an option number already listed keeps its first record), then drops from DriverOrder the
// entries without a record, unless more than 32 would be kept. Enumeration errors end the
// enumeration early and are not returned; after such an early end, or when a valid option
// could not be recorded for lack of memory, DriverOrder is left as stored (the list cannot
// tell which options are gone). EFI_OUT_OF_RESOURCES when DriverOrder cannot be read or its
// new contents cannot be allocated.
EFI_STATUS CollectDriverOptions();
