/*
 * Joins and merges arrays of 8-byte entries, a type followed by a page count, using unaligned
 * reads throughout. One function takes the types and their order from the HOB and the page counts
 * from the statistics; the other later raises such a record in place to the HOB's counts. Both
 * finish by writing a terminator, and neither keeps state between calls.
 */
#include "memory_info/memory_type_arrays.h"

namespace {
constexpr UINTN kEntrySize = MEMORY_TYPE_INFORMATION_ENTRY_SIZE;

UINT32 EntryType(const UINT8 *Bytes, UINTN Index) { return ReadUnaligned32(Bytes + Index * kEntrySize); }
UINT32 EntryPages(const UINT8 *Bytes, UINTN Index) { return ReadUnaligned32(Bytes + Index * kEntrySize + 4); }

// The first statistics entry of Type, or NULL.
const UINT8 *FindStatisticsEntry(const UINT8 *Statistics, UINT32 Type) {
  for (UINTN I = 0; I < MEMORY_TYPE_STATISTICS_MAX_ENTRIES; ++I) {
    const UINT32 Found = EntryType(Statistics, I);
    if (Found >= EfiMaxMemoryType) return nullptr;
    if (Found == Type) return Statistics + I * kEntrySize;
  }
  return nullptr;
}
}  // namespace

UINTN BuildMemoryTypeRecord(const MEMORY_TYPE_ARRAY &Hob, const UINT8 *Statistics, EFI_MEMORY_TYPE_INFORMATION *Record) {
  UINTN Stored = 0;
  for (UINTN I = 0; I < Hob.Entries && Stored < MEMORY_TYPE_RECORD_ENTRIES - 1; ++I) {
    const UINT32 Type = EntryType(Hob.Bytes, I);
    if (Type == EfiMaxMemoryType) break;
    const UINT8 *Used = FindStatisticsEntry(Statistics, Type);
    // Stored does not advance here, so the record stays free of gaps.
    if (Used == nullptr) continue;
    Record[Stored].Type = Type;
    Record[Stored].NumberOfPages = ReadUnaligned32(Used + 4);
    ++Stored;
  }
  Record[Stored].Type = EfiMaxMemoryType;
  Record[Stored].NumberOfPages = 0;
  return Stored;
}

UINTN MergeMemoryTypeRecord(UINT8 *Recorded, UINTN RecordedSize, const MEMORY_TYPE_ARRAY &Hob) {
  const UINTN Entries = RecordedSize / kEntrySize;
  UINTN I = 0;
  for (; I < Entries; ++I) {
    const UINT32 Type = EntryType(Recorded, I);
    if (Type == EfiMaxMemoryType) break;
    UINT32 Pages = EntryPages(Recorded, I);
    for (UINTN J = 0; J < Hob.Entries; ++J) {
      const UINT32 HobType = EntryType(Hob.Bytes, J);
      if (HobType == EfiMaxMemoryType) break;
      // A recorded 10 pages against HOB entries of 8 and 15 for the same type becomes 15; counts
      // are never lowered.
      if (HobType == Type && EntryPages(Hob.Bytes, J) > Pages) Pages = EntryPages(Hob.Bytes, J);
    }
    WriteUnaligned32(Recorded + I * kEntrySize + 4, Pages);
  }
  WriteUnaligned32(Recorded + I * kEntrySize, EfiMaxMemoryType);
  WriteUnaligned32(Recorded + I * kEntrySize + 4, 0);
  return (I + 1) * kEntrySize;
}
