// libFuzzer target for the HOB list walks and the driver parts that read HOBs: any bytes as the
// HOB list, walked by GetNextGuidHob and the boot-mode read, by start-up's platform flags test,
// by the memory-type record and its fold, by the capsule HOB walk and by the Thunderbolt HOB
// lookup.
//
// The list carries no length of its own, so the input is made into one the way earlier boot
// phases hand it over: the HOBs it holds, chained by their lengths, the last one completed
// (up to 1 KiB of filler bytes) and the end-of-list HOB after it; a HOB whose length is below
// its header ends the chain there, as it ends the driver's walk. Every byte of the list that no
// correct walk reads is poisoned for the address sanitizer: a walk may read each HOB's header
// and each GUID HOB's name, the PHIT boot mode and the first capsule HOB's fields, and the
// whole of the first HOB of each name the driver looks for, nothing else. A read past a HOB's
// length, or of a HOB the walk should have stopped before, stops the run. Each capsule HOB
// names memory of its own of the length it gives (later capsule HOBs' memory is poisoned, for
// only the first capsule is read; a second makes the capsule ambiguous).
//
// Beyond that, each answer must be the one the PI rules give, worked out here from the chain:
// the HOBs found, the boot mode, whether LastMemoryMapInfomation is discarded, the record and
// MemoryTypeInformation written, the Thunderbolt HOB; and the boot must be clean.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/platform_variables.h"
#include "lib/firmware_helpers.h"
#include "memory_info/memory_type_info.h"
#include "platform_guids.h"
#include "secure_flash/capsule_location.h"
#include "tests/fuzz/fuzz_boot.h"
#include "thunderbolt/tbt_info_hob.h"
#include "capsule_image.h"
#include "uefi/capsule.h"
#include "uefi/hob.h"
#include "uefi/memory_type_information.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

using sim::fuzzing::Require;

uint16_t Get16(const uint8_t *B) { return static_cast<uint16_t>(B[0] | (B[1] << 8)); }
uint32_t Get32(const uint8_t *B) { return Get16(B) | (static_cast<uint32_t>(Get16(B + 2)) << 16); }

// The list made of the input, and where its HOBs begin.
struct HobChain {
  std::vector<uint8_t> Bytes;
  std::vector<size_t> Hobs;  // offsets of the HOBs before the end
  size_t End = 0;            // offset of the HOB that ends the walk
  uint16_t TypeAt(size_t Offset) const { return Get16(Bytes.data() + Offset); }
  uint16_t LengthAt(size_t Offset) const { return Get16(Bytes.data() + Offset + 2); }
  bool IsGuidHob(size_t Offset) const {
    return TypeAt(Offset) == EFI_HOB_TYPE_GUID_EXTENSION && LengthAt(Offset) >= GUID_HOB_DATA_OFFSET;
  }
  bool Names(size_t Offset, const EFI_GUID &Guid) const {
    return IsGuidHob(Offset) && std::memcmp(Bytes.data() + Offset + GUID_HOB_NAME_OFFSET, &Guid, sizeof(Guid)) == 0;
  }
  // The first GUID HOB named Guid at or after the HOB with index From.
  std::optional<size_t> FirstNamed(const EFI_GUID &Guid, size_t From = 0) const {
    for (size_t I = From; I < Hobs.size(); ++I) {
      if (Names(Hobs[I], Guid)) return Hobs[I];
    }
    return std::nullopt;
  }
};

constexpr size_t kFiller = 1024;

HobChain MakeChain(const uint8_t *Data, size_t Size) {
  HobChain C;
  C.Bytes.assign(Data, Data + Size);
  size_t At = 0;
  for (;;) {
    if (C.Bytes.size() < At + HOB_HEADER_SIZE) {
      C.Bytes.resize(At);
      C.Bytes.insert(C.Bytes.end(), {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0});
      break;
    }
    const uint16_t Length = C.LengthAt(At);
    if (C.TypeAt(At) == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < HOB_HEADER_SIZE) {
      C.Bytes.resize(At + HOB_HEADER_SIZE);
      break;
    }
    // A HOB that reaches more than kFiller bytes past the input ends the list before it: the
    // walks over a 64 KiB HOB of filler cost more than they find.
    if (At + Length > C.Bytes.size() + kFiller) {
      C.Bytes.resize(At);
      C.Bytes.insert(C.Bytes.end(), {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0});
      break;
    }
    C.Hobs.push_back(At);
    if (C.Bytes.size() < At + Length) C.Bytes.resize(At + Length, 0x5A);
    At += Length;
  }
  C.End = At;
  return C;
}

constexpr EFI_GUID kWanted[] = {gPlatformFlagsHobGuid, gEfiMemoryTypeInformationGuid, gTbtInfoHobGuid};

// The memory of each capsule HOB: exactly as long as the HOB says (at most a page), filled
// from the HOB's own address field.
struct CapsuleMemory {
  std::vector<std::unique_ptr<uint8_t[]>> Blocks;
  std::vector<size_t> Sizes;
  const uint8_t *First = nullptr;
  size_t FirstSize = 0;
};

CapsuleMemory PlaceCapsules(HobChain &C) {
  CapsuleMemory M;
  for (size_t At : C.Hobs) {
    if (C.TypeAt(At) != EFI_HOB_TYPE_UEFI_CAPSULE || C.LengthAt(At) < sizeof(EFI_HOB_UEFI_CAPSULE)) continue;
    uint8_t *Hob = C.Bytes.data() + At;
    const size_t Size = Get32(Hob + offsetof(EFI_HOB_UEFI_CAPSULE, Length)) % 4097;
    auto Block = std::make_unique<uint8_t[]>(Size == 0 ? 1 : Size);
    for (size_t I = 0; I < Size; ++I) Block[I] = Hob[offsetof(EFI_HOB_UEFI_CAPSULE, BaseAddress) + I % 8];
    const uint64_t Base = reinterpret_cast<uint64_t>(Block.get());
    const uint64_t Length = Size;
    std::memcpy(Hob + offsetof(EFI_HOB_UEFI_CAPSULE, BaseAddress), &Base, 8);
    std::memcpy(Hob + offsetof(EFI_HOB_UEFI_CAPSULE, Length), &Length, 8);
    if (M.First == nullptr) {
      M.First = Block.get();
      M.FirstSize = Size;
    } else {
      __asan_poison_memory_region(Block.get(), Size == 0 ? 1 : Size);
    }
    M.Sizes.push_back(Size == 0 ? 1 : Size);
    M.Blocks.push_back(std::move(Block));
  }
  return M;
}

// Leaves readable only what a correct walk reads (whole granules of eight bytes at the edges).
void PoisonUnread(const HobChain &C, const uint8_t *List) {
  __asan_poison_memory_region(List, C.Bytes.size());
  auto Allow = [&](size_t Offset, size_t Length) { __asan_unpoison_memory_region(List + Offset, Length); };
  bool CapsuleSeen = false;
  for (size_t At : C.Hobs) {
    Allow(At, HOB_HEADER_SIZE);
    if (C.IsGuidHob(At)) Allow(At + GUID_HOB_NAME_OFFSET, sizeof(EFI_GUID));
    if (C.TypeAt(At) == EFI_HOB_TYPE_UEFI_CAPSULE && !CapsuleSeen) {
      CapsuleSeen = true;
      if (C.LengthAt(At) >= sizeof(EFI_HOB_UEFI_CAPSULE)) Allow(At, sizeof(EFI_HOB_UEFI_CAPSULE));
    }
  }
  Allow(C.End, HOB_HEADER_SIZE);
  if (!C.Hobs.empty() && C.TypeAt(0) == EFI_HOB_TYPE_HANDOFF && C.LengthAt(0) >= PHIT_BOOT_MODE_OFFSET + 4) {
    Allow(PHIT_BOOT_MODE_OFFSET, 4);
  }
  for (const EFI_GUID &Guid : kWanted) {
    if (auto At = C.FirstNamed(Guid)) Allow(*At, C.LengthAt(*At));
  }
}

// The statistics table of this boot: types 0 to 14 in a shuffled order, then the terminator.
struct StatisticsTable {
  EFI_MEMORY_TYPE_INFORMATION Entries[EfiMaxMemoryType + 1];
  StatisticsTable() {
    for (UINT32 I = 0; I < EfiMaxMemoryType; ++I) Entries[I] = {(I * 7) % EfiMaxMemoryType, 0x100 + I * 0x11};
    Entries[EfiMaxMemoryType] = {EfiMaxMemoryType, 0};
  }
  UINT32 PagesOf(UINT32 Type) const {
    for (const auto &E : Entries) {
      if (E.Type == Type) return E.NumberOfPages;
    }
    return 0;
  }
};

using Entries = std::vector<std::pair<uint32_t, uint32_t>>;

Entries HobEntries(const HobChain &C, size_t At) {
  Entries Out;
  const size_t Count = (C.LengthAt(At) - GUID_HOB_DATA_OFFSET) / 8;
  for (size_t I = 0; I < Count; ++I) {
    const uint8_t *E = C.Bytes.data() + At + GUID_HOB_DATA_OFFSET + 8 * I;
    Out.emplace_back(Get32(E), Get32(E + 4));
  }
  return Out;
}

std::vector<uint8_t> Serialize(const Entries &E) {
  std::vector<uint8_t> Out(8 * E.size());
  for (size_t I = 0; I < E.size(); ++I) {
    std::memcpy(&Out[8 * I], &E[I].first, 4);
    std::memcpy(&Out[8 * I + 4], &E[I].second, 4);
  }
  return Out;
}

// LastMemoryMapInfomation as the Id 6 callback must record it from these HOB entries.
Entries ExpectedRecord(const Entries &Hob, const StatisticsTable &Statistics) {
  Entries Record;
  for (const auto &[Type, Pages] : Hob) {
    if (Type == EfiMaxMemoryType || Record.size() == 99) break;
    if (Type < EfiMaxMemoryType) Record.emplace_back(Type, Statistics.PagesOf(Type));
  }
  Record.emplace_back(EfiMaxMemoryType, 0);
  return Record;
}

// MemoryTypeInformation as the sync must fold it: each recorded count raised to this boot's
// largest bin of its type.
Entries ExpectedFold(Entries Record, const Entries &Hob) {
  for (auto &[Type, Pages] : Record) {
    if (Type == EfiMaxMemoryType) break;
    for (const auto &[HobType, HobPages] : Hob) {
      if (HobType == EfiMaxMemoryType) break;
      if (HobType == Type) Pages = std::max(Pages, HobPages);
    }
  }
  return Record;
}

const std::vector<uint8_t> kStoredRecord = {9, 0, 0, 0, 1, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kStoredInformation = {4, 0, 0, 0, 2, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0};

std::optional<std::vector<uint8_t>> Stored(const sim::Platform &P, const std::u16string &Name, const EFI_GUID &Guid) {
  const sim::Variable *V = P.Variables().Find(Name, Guid);
  if (V == nullptr) return std::nullopt;
  return V->Data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  sim::fuzzing::Boot Boot;
  sim::Platform &P = *Boot;
  HobChain Chain = MakeChain(Data, Size);
  CapsuleMemory Capsules = PlaceCapsules(Chain);
  std::unique_ptr<uint8_t[]> Block(new uint8_t[Chain.Bytes.size()]);
  std::memcpy(Block.get(), Chain.Bytes.data(), Chain.Bytes.size());
  const uint8_t *List = Block.get();
  P.SetConfigurationTable(gEfiHobListGuid, Block.get());
  static StatisticsTable Statistics;
  P.SetConfigurationTable(gEfiMemoryTypeInformationGuid, &Statistics);
  P.InstallMarkerProtocol(gEfiVariableWriteArchProtocolGuid);
  P.Variables().Put(kLastMemoryMapInfoName, gPlatformVariableGuid, VARIABLE_ATTRIBUTES_NV_BS, kStoredRecord);
  P.Variables().Put(kMemoryTypeInformationName, gEfiMemoryTypeInformationGuid, VARIABLE_ATTRIBUTES_NV_BS, kStoredInformation);
  PoisonUnread(Chain, List);

  // The walks themselves: from the start of the list and from every HOB in it.
  Require(GetHobList() == List, "GetHobList is the configuration table's list");
  const bool Phit = !Chain.Hobs.empty() && Chain.TypeAt(0) == EFI_HOB_TYPE_HANDOFF && Chain.LengthAt(0) >= 16;
  Require(GetBootMode() == (Phit ? Get32(List + PHIT_BOOT_MODE_OFFSET) : BOOT_WITH_FULL_CONFIGURATION),
          "the boot mode is the PHIT HOB's, full configuration without one");
  std::vector<EFI_GUID> Names(std::begin(kWanted), std::end(kWanted));
  for (size_t At : Chain.Hobs) {
    if (!Chain.IsGuidHob(At) || Names.size() == 8) continue;
    EFI_GUID Name;
    std::memcpy(&Name, Chain.Bytes.data() + At + GUID_HOB_NAME_OFFSET, sizeof(Name));
    Names.push_back(Name);
  }
  for (const EFI_GUID &Name : Names) {
    for (size_t I = 0; I <= Chain.Hobs.size(); ++I) {
      const uint8_t *From = List + (I < Chain.Hobs.size() ? Chain.Hobs[I] : Chain.End);
      const auto Expected = Chain.FirstNamed(Name, I);
      const auto *Found = static_cast<const uint8_t *>(GetNextGuidHob(&Name, From));
      Require(Found == (Expected ? List + *Expected : nullptr), "GetNextGuidHob finds the first GUID HOB of the name from where it starts");
    }
  }
  Require(GetNextGuidHob(&gTbtInfoHobGuid, nullptr) == nullptr, "no list, no HOB");

  // Start-up discards LastMemoryMapInfomation when the flags HOB asks for it.
  const auto Flags = Chain.FirstNamed(gPlatformFlagsHobGuid);
  const bool Discard = Flags && Chain.LengthAt(*Flags) > 48 && (List[*Flags + 48] & 0x04) != 0;
  _ModuleEntryPoint(P.ImageHandle(), P.SystemTable());
  const bool Kept = Stored(P, kLastMemoryMapInfoName, gPlatformVariableGuid).has_value();
  Require(Kept == !Discard, "LastMemoryMapInfomation is discarded exactly when the flags HOB's bit 2 of data byte 24 is set");

  // The record and its fold.
  const auto MemoryHob = Chain.FirstNamed(gEfiMemoryTypeInformationGuid);
  SaveLastMemoryMapInfo(nullptr, nullptr, nullptr, nullptr);
  SyncMemoryTypeInformation(nullptr, nullptr);
  const auto Record = Stored(P, kLastMemoryMapInfoName, gPlatformVariableGuid);
  const auto Information = Stored(P, kMemoryTypeInformationName, gEfiMemoryTypeInformationGuid);
  if (MemoryHob) {
    const Entries Hob = HobEntries(Chain, *MemoryHob);
    const Entries Expected = ExpectedRecord(Hob, Statistics);
    Require(Record == Serialize(Expected), "the record holds the statistics pages of the HOB's types, in HOB order");
    Require(Information == Serialize(ExpectedFold(Expected, Hob)), "MemoryTypeInformation is the record raised to the HOB's bins");
  } else {
    Require(Record == (Kept ? std::optional(kStoredRecord) : std::nullopt), "without the HOB no record is written");
    Require(Information == (Kept ? std::optional(kStoredInformation) : std::nullopt),
            "without the HOB a stored record leaves MemoryTypeInformation alone, no record deletes it");
  }

  // The capsule HOB walk: only the first capsule HOB's memory may be read, and a second
  // capsule HOB the walk reaches makes the capsule ambiguous.
  LocateCapsuleImage();
  Require(mCapsuleImageInfo == nullptr ||
              (Capsules.First != nullptr && mCapsuleImageInfo >= Capsules.First &&
               mCapsuleImageInfo + CAPSULE_IMAGE_INFO_SIZE <= Capsules.First + Capsules.FirstSize),
          "the image information record lies inside the first capsule");
  const auto CapsuleHobs = std::count_if(Chain.Hobs.begin(), Chain.Hobs.end(),
                                         [&](size_t At) { return Chain.TypeAt(At) == EFI_HOB_TYPE_UEFI_CAPSULE; });
  Require((mCapsuleAmbiguity == CAPSULE_AMBIGUITY::CapsuleHobs) == (CapsuleHobs > 1), "two capsule HOBs are ambiguous");

  // The Thunderbolt HOB: the first of its name, when it holds both controller records.
  const auto Tbt = Chain.FirstNamed(gTbtInfoHobGuid);
  const UINT8 *TbtHob = nullptr;
  const EFI_STATUS TbtStatus = TbtLocateInfoHob(&TbtHob);
  const bool TbtUsable = Tbt && Chain.LengthAt(*Tbt) >= TBT_INFO_HOB_READ_SIZE;
  Require(TbtStatus == (TbtUsable ? EFI_SUCCESS : EFI_NOT_FOUND) && TbtHob == (TbtUsable ? List + *Tbt : nullptr),
          "the Thunderbolt HOB is the first of its name, when long enough");

  sim::fuzzing::RequireCleanBoot(P);
  __asan_unpoison_memory_region(List, Chain.Bytes.size());
  for (size_t I = 0; I < Capsules.Blocks.size(); ++I) __asan_unpoison_memory_region(Capsules.Blocks[I].get(), Capsules.Sizes[I]);
  return 0;
}
