#include "sim/firmware/hob_builder.h"

#include <cstring>

#include "sim/emulation/guarded_bytes.h"
#include "uefi/capsule.h"
#include "uefi/hob.h"

namespace sim {
namespace {

// Stores the low byte first, so 0x1234 becomes 34 12. The caller keeps At + 1 inside B.
void Put16(std::vector<uint8_t> &B, size_t At, uint16_t V) {
  B[At] = static_cast<uint8_t>(V);
  B[At + 1] = static_cast<uint8_t>(V >> 8);
}
void Put32(std::vector<uint8_t> &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) B[At + I] = static_cast<uint8_t>(V >> (8 * I));
}

constexpr size_t kPhitSize = 56;  // EFI_HOB_HANDOFF_INFO_TABLE

}  // namespace

HobBuilder::HobBuilder(UINT32 BootMode) : BootMode_(BootMode) {}

HobBuilder &HobBuilder::SetBootMode(UINT32 BootMode) {
  BootMode_ = BootMode;
  return *this;
}

HobBuilder &HobBuilder::AddGuidHob(const EFI_GUID &Name, const std::vector<uint8_t> &Data) {
  // Rounds up to a multiple of 8: 5 data bytes give 24 + 5 + 7 = 36, masked down to 32, and the 3
  // spare bytes stay zero.
  const size_t Length = (GUID_HOB_DATA_OFFSET + Data.size() + 7) & ~size_t{7};
  std::vector<uint8_t> Hob(Length, 0);
  Put16(Hob, 0, EFI_HOB_TYPE_GUID_EXTENSION);
  Put16(Hob, 2, static_cast<uint16_t>(Length));
  std::memcpy(Hob.data() + GUID_HOB_NAME_OFFSET, &Name, sizeof(Name));
  if (!Data.empty()) std::memcpy(Hob.data() + GUID_HOB_DATA_OFFSET, Data.data(), Data.size());
  Hobs_.push_back(std::move(Hob));
  return *this;
}

HobBuilder &HobBuilder::AddRaw(const std::vector<uint8_t> &Bytes) {
  Hobs_.push_back(Bytes);
  return *this;
}

const uint8_t *HobBuilder::AddCapsule(const std::vector<uint8_t> &Bytes) {
  CapsuleMemory_.push_back(std::make_shared<GuardedBytes>(Bytes));
  const uint8_t *Memory = CapsuleMemory_.back()->data();
  AddCapsuleHob(reinterpret_cast<uint64_t>(Memory), Bytes.size());
  return Memory;
}

HobBuilder &HobBuilder::AddCapsuleHob(uint64_t BaseAddress, uint64_t Length) {
  std::vector<uint8_t> Hob(sizeof(EFI_HOB_UEFI_CAPSULE), 0);
  Put16(Hob, 0, EFI_HOB_TYPE_UEFI_CAPSULE);
  Put16(Hob, 2, sizeof(EFI_HOB_UEFI_CAPSULE));
  std::memcpy(Hob.data() + offsetof(EFI_HOB_UEFI_CAPSULE, BaseAddress), &BaseAddress, 8);
  std::memcpy(Hob.data() + offsetof(EFI_HOB_UEFI_CAPSULE, Length), &Length, 8);
  Hobs_.push_back(std::move(Hob));
  return *this;
}

const VOID *HobBuilder::Build() {
  std::vector<uint8_t> List(kPhitSize, 0);
  Put16(List, 0, EFI_HOB_TYPE_HANDOFF);
  Put16(List, 2, kPhitSize);
  Put32(List, 8, 9);  // handoff table version
  Put32(List, PHIT_BOOT_MODE_OFFSET, BootMode_);
  for (const auto &Hob : Hobs_) List.insert(List.end(), Hob.begin(), Hob.end());
  std::vector<uint8_t> End(8, 0);
  Put16(End, 0, EFI_HOB_TYPE_END_OF_HOB_LIST);
  Put16(End, 2, 8);
  List.insert(List.end(), End.begin(), End.end());
  List_ = std::make_shared<GuardedBytes>(List);
  return List_->data();
}

}  // namespace sim
