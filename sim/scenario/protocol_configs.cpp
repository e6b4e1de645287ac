// The "config" of every protocol a scenario can install, read into the settings struct its
// fake declares: the fakes themselves know no file format. Each reader throws
// ScenarioFieldError or ScenarioError naming the field, when the file is read, so that a bad
// config stops the scenario before anything runs.
#include <memory>

#include "host/capsule/capsule_description.h"
#include "host/json/value_readers.h"
#include "sim/firmware/device_path_from_text_fake.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/protocol_configs.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_fields.h"
#include "sim/scenario/scenario_files.h"
#include "sim/scenario/scenario_values.h"
#include "sim/siblings/boot_option_service_fake.h"
#include "sim/siblings/callback_registry.h"
#include "sim/siblings/capsule_signature_service.h"
#include "sim/siblings/ec_access_fake.h"
#include "sim/siblings/mp_services_fake.h"
#include "sim/siblings/named_keys.h"
#include "sim/siblings/pcd_fake.h"
#include "sim/siblings/platform_data_fake.h"
#include "sim/siblings/platform_state_fake.h"
#include "sim/siblings/post_message_fake.h"
#include "sim/siblings/progress_message_fake.h"
#include "sim/siblings/wma_support_fake.h"
#include "sim/trace/guid_names.h"

namespace sim {
namespace {

// A factory that installs what its reader read; the reader alone checks the file.
template <typename Settings, typename Installer>
void Register(const EFI_GUID &Guid, Settings (*Read)(const nlohmann::json &Config, const std::string &Path),
              Installer Install) {
  RegisterProtocolFactory(
      Guid, [Read, Install](Platform &P, const nlohmann::json &Config) { Install(P, Read(Config, "")); },
      [Read](const nlohmann::json &Config, const std::string &Path) { Read(Config, Path); });
}

// {"refuse": ["PciRoot(0x0)/Pci(0x1C,0x0)", ...]}: texts the converter refuses.
struct DevicePathFromTextSettings {
  std::vector<std::string> Refuse;
};
DevicePathFromTextSettings ReadDevicePathFromText(const nlohmann::json &Config, const std::string &Path) {
  DevicePathFromTextSettings S;
  ScenarioOnlyKeys(Config, Path, {"refuse"});
  if (!Config.contains("refuse")) return S;
  const nlohmann::json &Refuse = Config.at("refuse");
  if (!Refuse.is_array()) throw ScenarioError(Path + ".refuse: expected an array of device path texts");
  for (size_t I = 0; I < Refuse.size(); ++I) S.Refuse.push_back(ScenarioString(Refuse[I], Path + ".refuse[" + std::to_string(I) + "]"));
  return S;
}
void InstallDevicePathFromTextWith(Platform &P, const DevicePathFromTextSettings &S) {
  DevicePathFromTextFake &Fake = InstallDevicePathFromText(P);
  for (const std::string &Text : S.Refuse) Fake.Refused.insert(StringToUtf16(Text));
}

// {"status": "EFI_DEVICE_ERROR"}: what word 2 answers.
BootOptionServiceSettings ReadBootOptionService(const nlohmann::json &Config, const std::string &) {
  BootOptionServiceSettings S;
  if (Config.is_null()) return S;
  FieldOnlyKeys(Config, "", {"status", "comment"});
  if (Config.contains("status")) S.Answer = FieldStatus(Config.at("status"), "status");
  return S;
}

// {"same_id": "replace" | "keep"}: what a second registration for an Id does (unset: the
// registry's rule as it stands).
std::optional<CallbackRegistry::SameId> ReadCallbackRegistry(const nlohmann::json &Config, const std::string &) {
  if (Config.is_null() || Config.empty()) return std::nullopt;
  FieldOnlyKeys(Config, "", {"same_id", "comment"});
  if (!Config.contains("same_id")) return std::nullopt;
  const nlohmann::json &V = Config.at("same_id");
  if (!V.is_string() || (V != "replace" && V != "keep")) throw ScenarioFieldError("same_id", "expected \"replace\" or \"keep\"");
  return V == "keep" ? CallbackRegistry::SameId::Keep : CallbackRegistry::SameId::Replace;
}
void InstallCallbackRegistryWith(Platform &P, const std::optional<CallbackRegistry::SameId> &Rule) {
  if (Rule) RegistryOf(P).Rule = *Rule;
  InstallCallbackRegistry(P);
}

// {"registers": {"0x46": "0x10", ...}}.
EcAccessSettings ReadEcAccess(const nlohmann::json &Config, const std::string &) {
  EcAccessSettings S;
  if (Config.is_null()) return S;
  FieldOnlyKeys(Config, "", {"registers", "comment"});
  if (!Config.contains("registers")) return S;
  for (const auto &[Register, Value] : FieldNumberMap(Config.at("registers"), "registers", 0xFF, 0xFF)) {
    S.Registers[static_cast<uint8_t>(Register)] = static_cast<uint8_t>(Value);
  }
  return S;
}

// {"startup_all_aps", "run_us", "start_after_us", "order"}.
MpServicesFake::Settings ReadMpServices(const nlohmann::json &Config, const std::string &) {
  MpServicesFake::Settings S;
  if (Config.is_null()) return S;
  FieldOnlyKeys(Config, "", {"startup_all_aps", "run_us", "start_after_us", "order", "comment"});
  if (Config.contains("startup_all_aps")) S.StartupAllApsFailure = FieldStatus(Config.at("startup_all_aps"), "startup_all_aps");
  if (Config.contains("run_us")) S.RunUs = FieldNumber(Config.at("run_us"), "run_us", 3600000000ULL);
  if (Config.contains("start_after_us")) S.StartAfterUs = FieldNumber(Config.at("start_after_us"), "start_after_us", 3600000000ULL);
  if (!Config.contains("order")) return S;
  const nlohmann::json &Order = Config.at("order");
  std::vector<unsigned> Cpus;
  if (Order.is_string() && Order.get<std::string>() == "descending") {
  } else if (Order.is_string() && Order.get<std::string>() == "ascending") {
    for (unsigned Cpu = 1; Cpu < 256; ++Cpu) Cpus.push_back(Cpu);
  } else if (Order.is_array()) {
    for (size_t I = 0; I < Order.size(); ++I) {
      const auto Cpu = static_cast<unsigned>(FieldNumber(Order[I], "order[" + std::to_string(I) + "]", 255));
      if (Cpu == 0) throw ScenarioFieldError("order[" + std::to_string(I) + "]", "processor 0 is the boot processor");
      Cpus.push_back(Cpu);
    }
  } else {
    throw ScenarioFieldError("order", "expected \"ascending\", \"descending\" or a list of processor numbers");
  }
  S.ParallelOrder = std::move(Cpus);
  return S;
}
void InstallMpServices(Platform &P, const MpServicesFake::Settings &S) {
  MpServicesFake &Mp = P.Keep(std::make_unique<MpServicesFake>());
  Mp.Configure(S);
  Mp.Install(P);
}

// {"bool": {"270": true}}.
PcdSettings ReadPcd(const nlohmann::json &Config, const std::string &Path) {
  PcdSettings S;
  ScenarioOnlyKeys(Config, Path, {"bool"});
  if (!Config.contains("bool")) return S;
  const nlohmann::json &Bools = Config.at("bool");
  if (!Bools.is_object()) throw ScenarioError(Path + ".bool: expected an object of token numbers and true or false");
  for (const auto &[Token, Value] : Bools.items()) {
    S.Bools[ScenarioNumber(Token, Path + ".bool." + Token)] = ScenarioBool(Value, Path + ".bool." + Token);
  }
  return S;
}

// {"size", "u8"/"bytes": {offset: byte}, "u32": {offset: word}, "BootRatio0": byte, ...,
//  "changes": [{"after_us", "u32"}]}.
constexpr uint64_t kMaxPlatformDataBlock = 1 << 20;

template <typename Value>
void ReadPlatformDataValues(const nlohmann::json &Values, const std::string &Path, uint64_t Size, std::map<size_t, Value> &Out) {
  constexpr unsigned Width = sizeof(Value);
  if (!Values.is_object()) throw ScenarioError(Path + ": expected an object of byte offsets and values");
  for (const auto &[Offset, V] : Values.items()) {
    const uint64_t At = ScenarioNumber(Offset, Path + "." + Offset);
    if (At > Size || Width > Size - At) throw ScenarioError(Path + "." + Offset + ": expected an offset inside the block");
    Out[At] = static_cast<Value>(ScenarioNumber(V, Path + "." + Offset, Width == 1 ? 0xFF : 0xFFFFFFFF));
  }
}

PlatformDataSettings ReadPlatformData(const nlohmann::json &Config, const std::string &Path) {
  std::set<std::string> Keys = {"size", "u8", "bytes", "u32", "changes", "comment"};
  for (const PlatformDataNamedByte &N : PlatformDataNamedBytes()) Keys.insert(N.Name);
  ScenarioOnlyKeys(Config, Path, Keys);
  PlatformDataSettings S;
  if (Config.contains("size")) S.Size = ScenarioNumber(Config.at("size"), Path + ".size", kMaxPlatformDataBlock);
  for (const char *Key : {"u8", "bytes"}) {
    if (Config.contains(Key)) ReadPlatformDataValues(Config.at(Key), Path + "." + Key, S.Size, S.Bytes);
  }
  for (const PlatformDataNamedByte &N : PlatformDataNamedBytes()) {
    if (!Config.contains(N.Name)) continue;
    if (N.Offset >= S.Size) {
      throw ScenarioError(Path + "." + N.Name + ": lies beyond the block of " + std::to_string(S.Size) + " bytes");
    }
    S.Bytes[N.Offset] = static_cast<uint8_t>(ScenarioNumber(Config.at(N.Name), Path + "." + N.Name, 0xFF));
  }
  if (Config.contains("u32")) ReadPlatformDataValues(Config.at("u32"), Path + ".u32", S.Size, S.Words);
  if (!Config.contains("changes")) return S;
  const nlohmann::json &Changes = Config.at("changes");
  if (!Changes.is_array()) throw ScenarioError(Path + ".changes: expected an array of {\"after_us\", \"u32\"}");
  for (size_t I = 0; I < Changes.size(); ++I) {
    const std::string Where = Path + ".changes[" + std::to_string(I) + "]";
    ScenarioOnlyKeys(Changes[I], Where, {"after_us", "u32"});
    if (!Changes[I].contains("after_us")) throw ScenarioError(Where + ".after_us: expected the simulated time of the change");
    PlatformDataSettings::Change C;
    C.AtUs = ScenarioNumber(Changes[I].at("after_us"), Where + ".after_us");
    if (Changes[I].contains("u32")) ReadPlatformDataValues(Changes[I].at("u32"), Where + ".u32", S.Size, C.Words);
    S.Changes.push_back(std::move(C));
  }
  return S;
}

// {"kind": "A" | GUID, "states": [1, null, 0x20], "status", "refresh_status", "label"}.
EFI_GUID ReadPlatformStateKind(const nlohmann::json &V, const std::string &Path) {
  if (V.is_string()) {
    if (auto K = PlatformStateKind(V.get<std::string>())) return *K;
  }
  return ScenarioGuid(V, Path);
}

PlatformStateSettings ReadPlatformState(const nlohmann::json &Config, const std::string &Path) {
  ScenarioOnlyKeys(Config, Path, {"kind", "states", "status", "refresh_status", "label"});
  if (!Config.contains("kind")) throw ScenarioError(Path + ".kind: expected the instance's kind (A, B, C, D or a GUID)");
  PlatformStateSettings S;
  S.Kind = ReadPlatformStateKind(Config.at("kind"), Path + ".kind");
  if (Config.contains("states")) {
    const nlohmann::json &V = Config.at("states");
    const std::string Where = Path + ".states";
    if (!V.is_array()) throw ScenarioError(Where + ": expected an array of state values (null leaves an index unwritten)");
    for (size_t I = 0; I < V.size(); ++I) {
      S.States.push_back(V[I].is_null() ? std::nullopt
                                        : std::optional<UINT64>(ScenarioNumber(V[I], Where + "[" + std::to_string(I) + "]")));
    }
  }
  if (Config.contains("status")) S.GetStateResult = ScenarioStatus(Config.at("status"), Path + ".status");
  if (Config.contains("refresh_status")) S.RefreshResult = ScenarioStatus(Config.at("refresh_status"), Path + ".refresh_status");
  if (Config.contains("label")) S.Label = ScenarioString(Config.at("label"), Path + ".label");
  return S;
}

// {"status": "EFI_DEVICE_ERROR"}: what every call answers.
template <typename Settings>
Settings ReadStatusOnly(const nlohmann::json &Config, const std::string &Path) {
  Settings S;
  ScenarioOnlyKeys(Config, Path, {"status"});
  if (Config.contains("status")) S.Result = ScenarioStatus(Config.at("status"), Path + ".status");
  return S;
}

// {"public_key": "update key"}          a key named in the scenario (sim/siblings/named_keys.h)
// {"public_key_file": "keys/pub.pem"}   a PEM file, relative to the scenario file
// {"digest": "<64 hex digits>"}         writes this digest whatever the signature
// "status": "EFI_DEVICE_ERROR"          the status returned (default: EFI_SUCCESS when a digest
//                                       was recovered or configured, else EFI_SECURITY_VIOLATION)
SignatureServiceConfig ReadSignatureService(const nlohmann::json &Config, const std::string &) {
  auto Fail = [&](const std::string &Where, const std::string &What) -> void { throw ScenarioFieldError(Where, What); };
  SignatureServiceConfig Out;
  FieldOnlyKeys(Config, "", {"public_key", "public_key_file", "digest", "status", "comment"});
  if (Config.contains("public_key") + Config.contains("public_key_file") + Config.contains("digest") > 1) {
    Fail("", "give one of public_key, public_key_file and digest");
  }
  if (Config.contains("public_key")) {
    if (!Config.at("public_key").is_string()) Fail("public_key", "expected a key name");
    Out.KeyLabel = "key \"" + Config.at("public_key").get<std::string>() + "\"";
    Out.PublicKey = NamedKey(Config.at("public_key").get<std::string>());
  }
  if (Config.contains("public_key_file")) {
    if (!Config.at("public_key_file").is_string()) Fail("public_key_file", "expected a PEM file path");
    try {
      Out.PublicKey = ReadScenarioKeyFile(Config.at("public_key_file").get<std::string>());
    } catch (const std::runtime_error &E) {
      Fail("public_key_file", E.what());
    }
    Out.KeyLabel = "key file " + Config.at("public_key_file").get<std::string>();
  }
  if (Config.contains("digest")) {
    const auto &V = Config.at("digest");
    std::vector<uint8_t> Bytes;
    try {
      if (V.is_string()) Bytes = jsonvalues::ReadHex(V.get<std::string>(), "digest");
    } catch (const jsonvalues::ValueError &) {
      Bytes.clear();
    }
    if (Bytes.size() != 32) Fail("digest", "expected 32 bytes as 64 hex digits");
    mkcapsule::Digest D{};
    std::copy(Bytes.begin(), Bytes.end(), D.begin());
    Out.FixedDigest = D;
  }
  if (Config.contains("status")) Out.Status = FieldStatus(Config.at("status"), "status");
  return Out;
}

// No config: the service shows what it is asked to.
void InstallProgressMessage(Platform &P, const nlohmann::json &) {
  auto Fake = std::make_shared<ProgressMessageFake>(P);
  Fake->Install();
  P.Keep(Fake);
}

// Each installer keeps the fake as long as the platform and installs its protocol.
template <typename Settings, typename Fake>
auto Installer(Fake &(*Install)(Platform &, const Settings &)) {
  return [Install](Platform &P, const Settings &S) { Install(P, S); };
}

[[maybe_unused]] const bool kRegistered = [] {
  Register(gEfiDevicePathFromTextProtocolGuid, ReadDevicePathFromText, InstallDevicePathFromTextWith);
  Register(gBootOptionServiceProtocolGuid, ReadBootOptionService, Installer(InstallBootOptionService));
  Register(gBootManagerCallbackProtocolGuid, ReadCallbackRegistry, InstallCallbackRegistryWith);
  Register(gEcAccessProtocolGuid, ReadEcAccess, Installer(InstallEcAccess));
  Register(gEfiMpServiceProtocolGuid, ReadMpServices, InstallMpServices);
  Register(gPcdProtocolGuid, ReadPcd, Installer<PcdSettings>(InstallPcd));
  Register(gPlatformDataProtocolGuid, ReadPlatformData, Installer<PlatformDataSettings>(InstallPlatformData));
  Register(gPlatformStateProtocolGuid, ReadPlatformState, Installer<PlatformStateSettings>(InstallPlatformState));
  Register(gPostMessageProtocolGuid, ReadStatusOnly<PostMessageSettings>, Installer<PostMessageSettings>(InstallPostMessage));
  Register(gWmaSupportProtocolGuid, ReadStatusOnly<WmaSupportSettings>, Installer<WmaSupportSettings>(InstallWmaSupport));
  Register(gCapsuleSignatureProtocolGuid, ReadSignatureService,
           [](Platform &P, const SignatureServiceConfig &S) { InstallCapsuleSignatureService(P, S); });
  RegisterProtocolFactory(gProgressMessageProtocolGuid, InstallProgressMessage);
  return true;
}();

}  // namespace

MpServicesFake::Settings ReadMpServicesConfig(const nlohmann::json &Config) { return ReadMpServices(Config, ""); }

}  // namespace sim
