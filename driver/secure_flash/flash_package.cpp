// The search of a package file's data for its "$PFH" flash package header and the entry named
// "Bios". Headers may only sit at multiples of 4096 bytes from the data start; every header
// field, entry, name and named region that is read or handed out lies inside the data.
#include "capsule_image.h"
#include "lib/firmware_helpers.h"
#include "secure_flash/capsule_bounds.h"
#include "secure_flash/capsule_location.h"

namespace {
// Bytes of the header the search reads: up to and including EntryTableOffset.
constexpr UINTN kHeaderFieldsRead = offsetof(FLASH_PACKAGE_HEADER, EntryTableOffset) + 4;
constexpr UINT8 kBiosName[] = {'B', 'i', 'o', 's', 0};  // matched with its NUL, case-sensitive
static_assert(sizeof(kBiosName) == sizeof(FLASH_PACKAGE_BIOS_ENTRY_NAME));

struct PACKAGE_TABLE {
  UINTN TableOffset;  // from the data start
  UINT32 EntryCount;
};

// Whether the candidate at Position qualifies as the package header; if so, where its entry
// table lies. A candidate whose fields or entries reach past the data does not qualify.
bool CandidateQualifies(const UINT8 *Data, UINTN DataLength, UINTN Position, PACKAGE_TABLE *Table) {
  if (!RangeInside(Position, kHeaderFieldsRead, DataLength)) return false;
  const UINT8 *Header = Data + Position;
  if (CompareMem(Header, FLASH_PACKAGE_SIGNATURE, sizeof(FLASH_PACKAGE_SIGNATURE)) != 0) return false;
  const UINT32 HeaderSize = ReadUnaligned32(Header + offsetof(FLASH_PACKAGE_HEADER, HeaderSize));
  if (HeaderSize < FLASH_PACKAGE_MIN_HEADER_SIZE || HeaderSize > FLASH_PACKAGE_MAX_HEADER_SIZE) return false;
  const UINT32 TotalSize = ReadUnaligned32(Header + offsetof(FLASH_PACKAGE_HEADER, TotalSize));
  if (TotalSize <= HeaderSize) return false;
  const UINT32 EntryCount = ReadUnaligned32(Header + offsetof(FLASH_PACKAGE_HEADER, EntryCount));
  if (EntryCount > FLASH_PACKAGE_MAX_ENTRIES) return false;

  const UINTN EntryTableOffset = ReadUnaligned32(Header + offsetof(FLASH_PACKAGE_HEADER, EntryTableOffset));
  UINTN TableOffset;
  if (EntryTableOffset >= FLASH_PACKAGE_FIXED_HEADER_SIZE && EntryTableOffset < DataLength) {
    TableOffset = EntryTableOffset;
  } else if (!AddWithoutWrap(Position, FLASH_PACKAGE_FIXED_HEADER_SIZE, &TableOffset)) {
    return false;
  }
  if (!RangeInside(TableOffset, static_cast<UINTN>(EntryCount) * sizeof(FLASH_PACKAGE_ENTRY), DataLength)) return false;

  // At most 254 sizes of 32 bits each: the 64-bit sum cannot wrap.
  UINT64 SizeSum = 0;
  for (UINT32 Index = 0; Index < EntryCount; ++Index) {
    const UINT8 *Entry = Data + TableOffset + Index * sizeof(FLASH_PACKAGE_ENTRY);
    SizeSum += ReadUnaligned32(Entry + offsetof(FLASH_PACKAGE_ENTRY, Size));
  }
  if (SizeSum > DataLength) return false;

  Table->TableOffset = TableOffset;
  Table->EntryCount = EntryCount;
  return true;
}

// Whether Entry is named exactly "Bios" and its region lies inside the data.
bool EntryIsBiosRegion(const UINT8 *Data, UINTN DataLength, const UINT8 *Entry) {
  const UINTN NameOffset = ReadUnaligned32(Entry + offsetof(FLASH_PACKAGE_ENTRY, NameOffset));
  if (!RangeInside(NameOffset, sizeof(kBiosName), DataLength)) return false;
  if (CompareMem(Data + NameOffset, kBiosName, sizeof(kBiosName)) != 0) return false;
  const UINTN Offset = ReadUnaligned32(Entry + offsetof(FLASH_PACKAGE_ENTRY, Offset));
  const UINTN Size = ReadUnaligned32(Entry + offsetof(FLASH_PACKAGE_ENTRY, Size));
  return RangeInside(Offset, Size, DataLength);
}
}  // namespace

EFI_STATUS FindPackageBiosRegion(const VOID *File, UINTN DataLength, const VOID **Region, UINT32 *RegionSize) {
  if (Region != nullptr) *Region = nullptr;
  if (RegionSize != nullptr) *RegionSize = 0;
  if (File == nullptr || DataLength == 0 || Region == nullptr || RegionSize == nullptr) return EFI_INVALID_PARAMETER;

  const UINT8 *Data = static_cast<const UINT8 *>(File) + FfsFileHeaderLength(File);
  UINTN End;
  if (!AddWithoutWrap(reinterpret_cast<UINTN>(Data), DataLength, &End)) return EFI_NOT_FOUND;

  PACKAGE_TABLE Table;
  bool Found = false;
  for (UINTN Position = 0; Position < DataLength;) {
    if (CandidateQualifies(Data, DataLength, Position, &Table)) {
      Found = true;
      break;
    }
    if (!AddWithoutWrap(Position, FLASH_PACKAGE_STEP, &Position)) break;
  }
  if (!Found) return EFI_NOT_FOUND;

  for (UINT32 Index = 0; Index < Table.EntryCount; ++Index) {
    const UINT8 *Entry = Data + Table.TableOffset + Index * sizeof(FLASH_PACKAGE_ENTRY);
    if (EntryIsBiosRegion(Data, DataLength, Entry)) {
      *Region = Data + ReadUnaligned32(Entry + offsetof(FLASH_PACKAGE_ENTRY, Offset));
      *RegionSize = ReadUnaligned32(Entry + offsetof(FLASH_PACKAGE_ENTRY, Size));
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
