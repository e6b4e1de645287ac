/*
 * Provides a protocol whose interface points at a byte block filled from scenario settings. A
 * factory registered during static initialisation parses the settings, builds the block, writes
 * the bytes and only then installs it, because the installation trace takes the ratio values from
 * the block at that moment. The checking callback runs the same parser and drops the result, so a
 * bad setting is refused by the same rules.
 */
#include "sim/platform_data_fake.h"

#include <cstdio>
#include <memory>

#include "sim/platform.h"
#include "sim/scenario.h"
#include "sim/scenario_fields.h"

namespace sim {
namespace {

struct NamedByte {
  const char *Name;
  size_t Offset;
};
constexpr NamedByte kNamedBytes[] = {
    {"BootRatio0", PLATFORM_DATA_BOOT_RATIO0_OFFSET},
    {"BootRatio1", PLATFORM_DATA_BOOT_RATIO1_OFFSET},
    {"BootRatio2", PLATFORM_DATA_BOOT_RATIO2_OFFSET},
};

struct Config {
  size_t Size = PlatformDataFake::kDefaultSize;
  std::map<uint64_t, uint64_t> Bytes;  // offset -> byte
};

// Scenario config: the ratio bytes by name, other bytes by offset, and the block's size.
//   {"BootRatio0": "0x20", "bytes": {"0x808": 1}, "size": 4096}
Config ParseConfig(const nlohmann::json &Json) {
  std::set<std::string> Keys = {"bytes", "size", "comment"};
  for (const NamedByte &N : kNamedBytes) Keys.insert(N.Name);
  Config C;
  // No settings at all is valid and gives a zero-filled block of the default size.
  if (Json.is_null()) return C;
  FieldOnlyKeys(Json, "", Keys);
  if (Json.contains("size")) C.Size = FieldNumber(Json.at("size"), "size", 0x100000);
  // An empty block has no last offset, and Size - 1 would wrap to a huge limit; 0 is passed
  // instead and the loop at the end refuses offset 0.
  if (Json.contains("bytes")) C.Bytes = FieldNumberMap(Json.at("bytes"), "bytes", C.Size == 0 ? 0 : C.Size - 1, 0xFF);
  for (const NamedByte &N : kNamedBytes) {
    if (!Json.contains(N.Name)) continue;
    if (N.Offset >= C.Size) throw ScenarioFieldError(N.Name, "lies beyond the block of " + std::to_string(C.Size) + " bytes");
    // Stored after the "bytes" map, so a ratio given by name replaces one given there at the same
    // offset.
    C.Bytes[N.Offset] = FieldNumber(Json.at(N.Name), N.Name, 0xFF);
  }
  for (const auto &[Offset, Value] : C.Bytes) {
    if (Offset >= C.Size) throw ScenarioFieldError("bytes", "offset " + std::to_string(Offset) + " lies beyond the block");
  }
  return C;
}

const bool kRegistered = [] {
  RegisterProtocolFactory(
      gPlatformDataProtocolGuid,
      [](Platform &P, const nlohmann::json &Json) {
        const Config C = ParseConfig(Json);
        PlatformDataFake &Data = P.Keep(std::make_unique<PlatformDataFake>(C.Size));
        for (const auto &[Offset, Value] : C.Bytes) Data.Block()[Offset] = static_cast<uint8_t>(Value);
        Data.Install(P);
      },
      [](const nlohmann::json &Json) { ParseConfig(Json); });
  return true;
}();

}  // namespace

// The interface points into the vector's storage, so Block() may be used to change bytes but not
// to resize the block. A block of size 0 is published as a null pointer.
PlatformDataFake::PlatformDataFake(size_t Size) : Block_(Size, 0) { Protocol_.Data = Block_.empty() ? nullptr : Block_.data(); }

void PlatformDataFake::Install(Platform &P) {
  nlohmann::json Ratios = nlohmann::json::object();
  std::string Text;
  for (const NamedByte &N : kNamedBytes) {
    // A ratio whose offset lies outside a small block is left out of the trace, not read past its
    // end.
    if (N.Offset >= Block_.size()) continue;
    Ratios[N.Name] = Block_[N.Offset];
    char Value[24];
    std::snprintf(Value, sizeof(Value), "0x%02X (%u)", Block_[N.Offset], Block_[N.Offset]);
    Text += std::string(Text.empty() ? "" : ", ") + N.Name + " " + Value;
  }
  P.InstallProtocol(gPlatformDataProtocolGuid, Interface(), "platform data");
  P.Record("protocol", "platform data block of " + std::to_string(Block_.size()) + " bytes" + (Text.empty() ? "" : ": " + Text),
           {{"op", "platform_data"}, {"size", Block_.size()}, {"ratios", Ratios}});
}

}  // namespace sim
