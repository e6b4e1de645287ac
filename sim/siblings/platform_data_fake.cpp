#include "sim/siblings/platform_data_fake.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/firmware/platform.h"

namespace sim {
namespace {

constexpr PlatformDataNamedByte kNamedBytes[] = {
    {"BootRatio0", PLATFORM_DATA_BOOT_RATIO0_OFFSET},
    {"BootRatio1", PLATFORM_DATA_BOOT_RATIO1_OFFSET},
    {"BootRatio2", PLATFORM_DATA_BOOT_RATIO2_OFFSET},
};

}  // namespace

std::span<const PlatformDataNamedByte> PlatformDataNamedBytes() { return kNamedBytes; }

PlatformDataFake::PlatformDataFake(Platform &P, size_t Size) : Block_(Size), P_(P) {
  Protocol_.Data = Block_.empty() ? nullptr : Block_.data();
  P_.OnTimeAdvanced([this](uint64_t NowUs) { Follow(NowUs); });
}

void PlatformDataFake::PutU8(size_t Offset, uint8_t Value) {
  if (Offset >= Block_.size()) throw std::out_of_range("platform data offset outside the block");
  Block_[Offset] = Value;
}

void PlatformDataFake::PutU32(size_t Offset, uint32_t Value) {
  if (Offset + 4 > Block_.size()) throw std::out_of_range("platform data offset outside the block");
  // memcpy allows an offset that is not a multiple of 4, and stores the value in the host's byte
  // order.
  std::memcpy(Block_.data() + Offset, &Value, 4);
}

void PlatformDataFake::PutU32At(uint64_t AtUs, size_t Offset, uint32_t Value) {
  Changes_.push_back({AtUs, Offset, Value, false});
  // Runs the queue now, because a change that is already due should not wait for the next clock
  // advance.
  Follow(P_.NowUs());
}

void PlatformDataFake::Follow(uint64_t NowUs) {
  // Due changes are applied in the order they were added, not sorted by time. If one clock step
  // passes two changes of the same offset, the one added last remains.
  for (Change &C : Changes_) {
    // A change is due at its exact time: with AtUs 300000 it waits at 299999 and is written at
    // 300000.
    if (C.Done || NowUs < C.AtUs) continue;
    // Marked before the write, so a change whose write throws is not tried again.
    C.Done = true;
    PutU32(C.Offset, C.Value);
    P_.Record("sibling", "the platform data driver sets byte " + std::to_string(C.Offset) + " of its block to " + std::to_string(C.Value),
              {{"op", "platform_data_change"}, {"offset", C.Offset}, {"value", C.Value}});
  }
}

void PlatformDataFake::Install() {
  nlohmann::json Ratios = nlohmann::json::object();
  std::string Text;
  for (const PlatformDataNamedByte &N : kNamedBytes) {
    if (N.Offset >= Block_.size()) continue;
    Ratios[N.Name] = Block_[N.Offset];
    char Value[24];
    std::snprintf(Value, sizeof(Value), "0x%02X (%u)", Block_[N.Offset], Block_[N.Offset]);
    Text += std::string(Text.empty() ? "" : ", ") + N.Name + " " + Value;
  }
  P_.InstallProtocol(gPlatformDataProtocolGuid, Interface(), "platform data");
  P_.Record("protocol", "platform data block of " + std::to_string(Block_.size()) + " bytes" + (Text.empty() ? "" : ": " + Text),
            {{"op", "platform_data"}, {"size", Block_.size()}, {"ratios", Ratios}});
}

PlatformDataFake &InstallPlatformData(Platform &P, const PlatformDataSettings &Settings) {
  PlatformDataFake &Fake = P.Make<PlatformDataFake>(P, Settings.Size);
  for (const auto &[Offset, Value] : Settings.Bytes) Fake.PutU8(Offset, Value);
  for (const auto &[Offset, Value] : Settings.Words) Fake.PutU32(Offset, Value);
  for (const PlatformDataSettings::Change &C : Settings.Changes) {
    for (const auto &[Offset, Value] : C.Words) Fake.PutU32At(C.AtUs, Offset, Value);
  }
  Fake.Install();
  return Fake;
}

PlatformDataFake &InstallPlatformData(Platform &P, size_t Size) {
  PlatformDataFake &Fake = P.Make<PlatformDataFake>(P, Size);
  Fake.Install();
  return Fake;
}

}  // namespace sim
