// Base UEFI types, status codes and task priority levels, as the UEFI specification
// defines them for x64. Freestanding: only the compiler's own headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Firmware interfaces on x64 use the Microsoft calling convention. Any function pointer or
// callback shared with the firmware needs this mark, or a compiler defaulting to the System V
// convention would pass arguments in the wrong registers.
#define EFIAPI __attribute__((ms_abi))

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
// Native width is fixed at 64 bits, matching x64 pointers, so offsets and sizes held in it do not
// wrap at 4 GiB.
typedef uint64_t UINTN;
typedef int64_t INTN;
// A whole byte rather than a C++ bool, so it can hold values other than 0 and 1; test it for
// non-zero instead of comparing it with TRUE.
typedef UINT8 BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// The first three fields are stored little-endian on x64 and there is no padding, so the struct's
// bytes match a GUID as it lies in firmware data.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

constexpr EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ULL;
// Sets the top bit of the 64-bit status, so EncodeError(14) gives 0x800000000000000E.
constexpr EFI_STATUS EncodeError(UINTN Code) { return EFI_ERROR_BIT | Code; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EncodeError(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EncodeError(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EncodeError(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EncodeError(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EncodeError(5);
constexpr EFI_STATUS EFI_NOT_READY = EncodeError(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EncodeError(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EncodeError(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EncodeError(9);
constexpr EFI_STATUS EFI_NOT_FOUND = EncodeError(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EncodeError(15);
constexpr EFI_STATUS EFI_TIMEOUT = EncodeError(18);
constexpr EFI_STATUS EFI_NOT_STARTED = EncodeError(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EncodeError(20);
constexpr EFI_STATUS EFI_ABORTED = EncodeError(21);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EncodeError(26);
constexpr EFI_STATUS EFI_CRC_ERROR = EncodeError(27);

// Errors have the high bit set; warnings count as success.
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

// A larger number means a higher priority.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_RUNTIME = 0x40000000;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

// Memory types (pool allocations of the driver are always EfiBootServicesData).
enum EFI_MEMORY_TYPE : UINT32 {
  // Values follow from position, starting at 0, so EfiBootServicesData is 4. Inserting or
  // reordering entries would change the numbers the firmware sees.
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiMaxMemoryType
};

// Variable attribute bits.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
// UEFI requires the boot service access bit to be set along with this one.
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

// Unaligned little-endian readers for bytes that come from outside the driver.
inline UINT16 ReadUnaligned16(const VOID *Buffer) {
  const UINT8 *B = static_cast<const UINT8 *>(Buffer);
  // Bytes 34 12 in memory give 0x1234. Reading byte by byte avoids an unaligned 16-bit access.
  return static_cast<UINT16>(B[0] | (B[1] << 8));
}
inline UINT32 ReadUnaligned32(const VOID *Buffer) {
  const UINT8 *B = static_cast<const UINT8 *>(Buffer);
  // Each byte is widened to UINT32 before its shift; otherwise it would be promoted to signed int,
  // and a top byte of 0x80 or more shifted by 24 would not fit.
  return static_cast<UINT32>(B[0]) | (static_cast<UINT32>(B[1]) << 8) |
         (static_cast<UINT32>(B[2]) << 16) | (static_cast<UINT32>(B[3]) << 24);
}
inline UINT64 ReadUnaligned64(const VOID *Buffer) {
  const UINT8 *B = static_cast<const UINT8 *>(Buffer);
  // The high half must be widened before the shift, since shifting a 32-bit value by 32 is
  // undefined.
  return static_cast<UINT64>(ReadUnaligned32(B)) |
         (static_cast<UINT64>(ReadUnaligned32(B + 4)) << 32);
}
inline VOID WriteUnaligned16(VOID *Buffer, UINT16 Value) {
  UINT8 *B = static_cast<UINT8 *>(Buffer);
  B[0] = static_cast<UINT8>(Value);
  B[1] = static_cast<UINT8>(Value >> 8);
}
inline VOID WriteUnaligned32(VOID *Buffer, UINT32 Value) {
  UINT8 *B = static_cast<UINT8 *>(Buffer);
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12. The caller must provide four writable
  // bytes.
  for (int I = 0; I < 4; ++I) B[I] = static_cast<UINT8>(Value >> (8 * I));
}

// GUID equality as a byte compare, so that a name inside outside bytes (a HOB, a capsule)
// is compared where it lies, whatever its alignment.
inline bool GuidBytesEqual(const VOID *Bytes, const EFI_GUID &Guid) {
  // No length is passed, so the caller must already know that 16 bytes are readable at Bytes.
  const UINT8 *Pa = static_cast<const UINT8 *>(Bytes);
  const UINT8 *Pb = reinterpret_cast<const UINT8 *>(&Guid);
  for (int I = 0; I < 16; ++I) {
    if (Pa[I] != Pb[I]) return false;
  }
  return true;
}
inline bool GuidEqual(const EFI_GUID &A, const EFI_GUID &B) { return GuidBytesEqual(&A, B); }
