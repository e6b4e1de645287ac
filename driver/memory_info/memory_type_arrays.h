// The walks over EFI_MEMORY_TYPE_INFORMATION arrays behind the memory type record and its
// fold. Every array is outside bytes: the HOB and the stored record are read no further than
// their length, the statistics table (which has none) no further than its terminator or
// MEMORY_TYPE_STATISTICS_MAX_ENTRIES entries.
#pragma once

#include "uefi/base.h"
#include "uefi/memory_type_information.h"

// LastMemoryMapInfomation holds at most this many entries, the terminator included.
constexpr UINTN MEMORY_TYPE_RECORD_ENTRIES = 100;
// One entry per memory type and a terminator: the most a statistics table walk reads. Its
// walk also ends at the first Type of EfiMaxMemoryType or above (a newer firmware ends the
// table with a higher Type).
constexpr UINTN MEMORY_TYPE_STATISTICS_MAX_ENTRIES = EfiMaxMemoryType + 1;

// An array of which Entries whole entries may be read.
struct MEMORY_TYPE_ARRAY {
  const UINT8 *Bytes;
  UINTN Entries;
};

// Fills Record (MEMORY_TYPE_RECORD_ENTRIES entries) with, for each HOB entry before its
// terminator and in HOB order, the first statistics entry of the same Type, at most
// MEMORY_TYPE_RECORD_ENTRIES - 1 of them, then the terminator {EfiMaxMemoryType, 0}. HOB types
// missing from the statistics are left out. Returns the entries before the terminator.
UINTN BuildMemoryTypeRecord(const MEMORY_TYPE_ARRAY &Hob, const UINT8 *Statistics, EFI_MEMORY_TYPE_INFORMATION *Record);

// Raises each count of the record in Recorded (RecordedSize bytes) before its terminator to
// the largest bin of the same Type among the HOB's entries before its terminator. The
// terminator is written with 0 pages; a record without one gets one after its last whole
// entry, for which Recorded must hold RecordedSize + 8 bytes. Returns the bytes to store:
// the entries up to and including the terminator.
UINTN MergeMemoryTypeRecord(UINT8 *Recorded, UINTN RecordedSize, const MEMORY_TYPE_ARRAY &Hob);
