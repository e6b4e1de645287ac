// libFuzzer target for the memory type array walks: an arbitrary HOB array, statistics table
// and stored record, each in a heap block of exactly its size (the statistics table, which has
// no length, is given a terminator when it is shorter than the walk's bound). The record built
// must hold only HOB types found in the statistics and end with the terminator; the fold must
// only raise counts and end with the terminator inside the buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "memory_info/memory_type_arrays.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

uint32_t Get32(const uint8_t *B) { return ReadUnaligned32(B); }

std::unique_ptr<uint8_t[]> Exact(const uint8_t *Data, size_t Size, size_t Room = 0) {
  std::unique_ptr<uint8_t[]> Block(new uint8_t[Size + Room == 0 ? 1 : Size + Room]);
  if (Size != 0) std::memcpy(Block.get(), Data, Size);
  return Block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Input, size_t InputSize) {
  // A short input reads as if zeros followed.
  std::vector<uint8_t> Padded(Input, Input + InputSize);
  if (Padded.size() < 3) Padded.resize(3, 0);
  const uint8_t *Data = Padded.data();
  const size_t Size = Padded.size();
  // Three parts, their sizes taken from the first two bytes.
  const size_t HobSize = Data[0] % (Size - 2 + 1);
  const size_t StatisticsSize = Data[1] % (Size - 2 - HobSize + 1);
  const uint8_t *Hob = Data + 2;
  const uint8_t *Statistics = Hob + HobSize;
  const uint8_t *Recorded = Statistics + StatisticsSize;
  const size_t RecordedSize = Size - 2 - HobSize - StatisticsSize;

  const auto HobBlock = Exact(Hob, HobSize);
  std::vector<uint8_t> Table(Statistics, Statistics + StatisticsSize - StatisticsSize % 8);
  if (Table.size() < MEMORY_TYPE_STATISTICS_MAX_ENTRIES * 8) Table.insert(Table.end(), {15, 0, 0, 0, 0, 0, 0, 0});
  const auto TableBlock = Exact(Table.data(), Table.size());
  const MEMORY_TYPE_ARRAY HobArray = {HobBlock.get(), HobSize / 8};

  EFI_MEMORY_TYPE_INFORMATION Record[MEMORY_TYPE_RECORD_ENTRIES];
  std::memset(Record, 0xAB, sizeof(Record));
  const UINTN Count = BuildMemoryTypeRecord(HobArray, TableBlock.get(), Record);
  Check(Count < MEMORY_TYPE_RECORD_ENTRIES);
  Check(Record[Count].Type == EfiMaxMemoryType && Record[Count].NumberOfPages == 0);
  for (UINTN I = 0; I < Count; ++I) {
    bool InHob = false, InTable = false;
    for (size_t J = 0; J < HobSize / 8; ++J) InHob |= Get32(HobBlock.get() + 8 * J) == Record[I].Type;
    for (size_t J = 0; J < Table.size() / 8; ++J) InTable |= Get32(TableBlock.get() + 8 * J) == Record[I].Type;
    Check(InHob && InTable && Record[I].Type < EfiMaxMemoryType);
  }

  const auto RecordBlock = Exact(Recorded, RecordedSize, 8);
  const UINTN Written = MergeMemoryTypeRecord(RecordBlock.get(), RecordedSize, HobArray);
  Check(Written >= 8 && Written % 8 == 0 && Written <= RecordedSize + 8 - RecordedSize % 8);
  const UINTN Entries = Written / 8 - 1;
  Check(Get32(RecordBlock.get() + 8 * Entries) == EfiMaxMemoryType && Get32(RecordBlock.get() + 8 * Entries + 4) == 0);
  for (UINTN I = 0; I < Entries; ++I) {
    Check(Get32(RecordBlock.get() + 8 * I) == Get32(Recorded + 8 * I));
    Check(Get32(RecordBlock.get() + 8 * I + 4) >= Get32(Recorded + 8 * I + 4));
  }
  return 0;
}
