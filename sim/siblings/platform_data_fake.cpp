/*
 * Serves a byte block whose address the protocol hands out directly, so a reader sees a later
 * change without calling anything. The scenario checker and the factory share BlockSize and
 * kNamedBytes, which keeps the bounds that are checked equal to those of the block that is built.
 * The factory writes starting values, queues timed changes and installs last, so that the
 * installation trace shows the configured bytes. From then on the platform's clock callback drives
 * Follow, which writes each queued word once its time has come.
 */
#include "sim/siblings/platform_data_fake.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_values.h"

namespace sim {
namespace {

constexpr uint64_t kMaxBlock = 1 << 20;

struct NamedByte {
  const char *Name;
  size_t Offset;
};
// One table feeds the accepted scenario keys, the bounds check, the writes and the installation
// trace, so an entry added here takes effect in all four.
constexpr NamedByte kNamedBytes[] = {
    {"BootRatio0", PLATFORM_DATA_BOOT_RATIO0_OFFSET},
    {"BootRatio1", PLATFORM_DATA_BOOT_RATIO1_OFFSET},
    {"BootRatio2", PLATFORM_DATA_BOOT_RATIO2_OFFSET},
};

uint64_t BlockSize(const nlohmann::json &Config, const std::string &Path) {
  return Config.contains("size") ? ScenarioNumber(Config.at("size"), Path + ".size", kMaxBlock) : PlatformDataFake::kDefaultSize;
}

void CheckValues(const nlohmann::json &Values, const std::string &Path, uint64_t Size, unsigned Width) {
  if (!Values.is_object()) throw ScenarioError(Path + ": expected an object of byte offsets and values");
  for (const auto &[Offset, Value] : Values.items()) {
    const uint64_t At = ScenarioNumber(Offset, Path + "." + Offset);
    // Testing At > Size first keeps Size - At from wrapping. With a block of 4096 bytes and a
    // width of 4, offset 4092 passes because 4 bytes remain, and 4093 is refused because 3 remain.
    if (At > Size || Width > Size - At) throw ScenarioError(Path + "." + Offset + ": expected an offset inside the block");
    ScenarioNumber(Value, Path + "." + Offset, Width == 1 ? 0xFF : 0xFFFFFFFF);
  }
}

void CheckConfig(const nlohmann::json &Config, const std::string &Path) {
  std::set<std::string> Keys = {"size", "u8", "bytes", "u32", "changes", "comment"};
  for (const NamedByte &N : kNamedBytes) Keys.insert(N.Name);
  ScenarioOnlyKeys(Config, Path, Keys);
  const uint64_t Size = BlockSize(Config, Path);
  for (const char *Key : {"u8", "bytes"}) {
    if (Config.contains(Key)) CheckValues(Config.at(Key), Path + "." + Key, Size, 1);
  }
  if (Config.contains("u32")) CheckValues(Config.at("u32"), Path + ".u32", Size, 4);
  for (const NamedByte &N : kNamedBytes) {
    if (!Config.contains(N.Name)) continue;
    if (N.Offset >= Size) throw ScenarioError(Path + "." + N.Name + ": lies beyond the block of " + std::to_string(Size) + " bytes");
    ScenarioNumber(Config.at(N.Name), Path + "." + N.Name, 0xFF);
  }
  if (!Config.contains("changes")) return;
  const nlohmann::json &Changes = Config.at("changes");
  if (!Changes.is_array()) throw ScenarioError(Path + ".changes: expected an array of {\"after_us\", \"u32\"}");
  for (size_t I = 0; I < Changes.size(); ++I) {
    const std::string Where = Path + ".changes[" + std::to_string(I) + "]";
    ScenarioOnlyKeys(Changes[I], Where, {"after_us", "u32"});
    // The time is required but "u32" is optional: an entry without words passes and changes
    // nothing.
    if (!Changes[I].contains("after_us")) throw ScenarioError(Where + ".after_us: expected the simulated time of the change");
    ScenarioNumber(Changes[I].at("after_us"), Where + ".after_us");
    if (Changes[I].contains("u32")) CheckValues(Changes[I].at("u32"), Where + ".u32", Size, 4);
  }
}

[[maybe_unused]] const bool kRegistered = [] {
  RegisterProtocolFactory(
      gPlatformDataProtocolGuid,
      [](Platform &P, const nlohmann::json &Config) {
        PlatformDataFake &Fake = P.Make<PlatformDataFake>(P, BlockSize(Config, "config"));
        // Where entries overlap the later write wins: "u8", then "bytes", then the named bytes,
        // then "u32".
        for (const char *Key : {"u8", "bytes"}) {
          const nlohmann::json Bytes = Config.value(Key, nlohmann::json::object());
          for (const auto &[Offset, Value] : Bytes.items()) {
            Fake.PutU8(ScenarioNumber(Offset, Offset), static_cast<uint8_t>(ScenarioNumber(Value, Offset)));
          }
        }
        for (const NamedByte &N : kNamedBytes) {
          if (Config.contains(N.Name)) Fake.PutU8(N.Offset, static_cast<uint8_t>(ScenarioNumber(Config.at(N.Name), N.Name)));
        }
        const nlohmann::json Words = Config.value("u32", nlohmann::json::object());
        for (const auto &[Offset, Value] : Words.items()) {
          Fake.PutU32(ScenarioNumber(Offset, Offset), static_cast<uint32_t>(ScenarioNumber(Value, Offset)));
        }
        const nlohmann::json Changes = Config.value("changes", nlohmann::json::array());
        for (const auto &Change : Changes) {
          const uint64_t At = ScenarioNumber(Change.at("after_us"), "after_us");
          const nlohmann::json ChangedWords = Change.value("u32", nlohmann::json::object());
          for (const auto &[Offset, Value] : ChangedWords.items()) {
            // A change whose time has already been reached is written at once, before Install
            // records the ratio bytes.
            Fake.PutU32At(At, ScenarioNumber(Offset, Offset), static_cast<uint32_t>(ScenarioNumber(Value, Offset)));
          }
        }
        Fake.Install();
      },
      CheckConfig);
  return true;
}();

}  // namespace

PlatformDataFake::PlatformDataFake(Platform &P, size_t Size) : Block_(Size, 0), P_(P) {
  // Data points into the vector's storage, so the block must keep its size after this: a
  // reallocation would leave the protocol with a stale pointer. An empty block is published as a
  // null pointer.
  Protocol_.Data = Block_.empty() ? nullptr : Block_.data();
  // The callback captures this, so the fake has to live as long as the platform may advance its
  // clock.
  P_.OnTimeAdvanced([this](uint64_t NowUs) { Follow(NowUs); });
}

void PlatformDataFake::PutU8(size_t Offset, uint8_t Value) { Block_.at(Offset) = Value; }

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
  for (const NamedByte &N : kNamedBytes) {
    // A block too small to hold a named byte is still valid; that byte is left out of the trace.
    if (N.Offset >= Block_.size()) continue;
    Ratios[N.Name] = Block_[N.Offset];
    char Value[24];
    // A byte of 0x20 reads "0x20 (32)".
    std::snprintf(Value, sizeof(Value), "0x%02X (%u)", Block_[N.Offset], Block_[N.Offset]);
    Text += std::string(Text.empty() ? "" : ", ") + N.Name + " " + Value;
  }
  P_.InstallProtocol(gPlatformDataProtocolGuid, Interface(), "platform data");
  P_.Record("protocol", "platform data block of " + std::to_string(Block_.size()) + " bytes" + (Text.empty() ? "" : ": " + Text),
            {{"op", "platform_data"}, {"size", Block_.size()}, {"ratios", Ratios}});
}

PlatformDataFake &InstallPlatformData(Platform &P, size_t Size) {
  PlatformDataFake &Fake = P.Make<PlatformDataFake>(P, Size);
  Fake.Install();
  return Fake;
}

}  // namespace sim
