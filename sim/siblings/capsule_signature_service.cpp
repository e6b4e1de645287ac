/*
 * Answers signature checks from a scenario's settings, so that a driver can be shown good, bad or
 * contradictory results. ParseSignatureServiceConfig turns the JSON into a configuration, and
 * InstallCapsuleSignatureService places it beside a protocol table in one heap object owned by the
 * platform. RecoverDigest gets back from the table pointer to that object, picks a digest and a
 * status separately, and records both. The static initializer uses the same parser for checking a
 * scenario and for installing the service.
 */
#include "sim/siblings/capsule_signature_service.h"

#include <memory>
#include <vector>

#include "host/capsule/capsule_description.h"
#include "host/json/value_readers.h"
#include "sim/report/guid_names.h"
#include "sim/siblings/named_keys.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_fields.h"
#include "sim/scenario/scenario_files.h"

namespace sim {
namespace {

struct Service {
  CAPSULE_SIGNATURE_PROTOCOL Protocol;  // first, so that This leads back to the service
  SignatureServiceConfig Config;
};

// The sources are tried in a fixed order: a configured digest wins before the key, the length or
// the signature pointer is looked at, so it is written even for a null signature.
EFI_STATUS EFIAPI RecoverDigest(CAPSULE_SIGNATURE_PROTOCOL *This, const UINT8 *Signature, UINTN Length, UINT8 *Digest) {
  const Service &S = *reinterpret_cast<Service *>(This);
  Platform &P = Platform::Current();
  // Starts as all zeros, which is what the branches that recover nothing hand back.
  mkcapsule::Digest Out{};
  std::string How;
  bool Recovered = false;
  if (S.Config.FixedDigest) {
    Out = *S.Config.FixedDigest;
    How = "the configured digest";
    Recovered = true;
  } else if (!S.Config.PublicKey) {
    How = "no key: zero digest";
  } else if (Length != 256 || Signature == nullptr) {
    How = "not a 256-byte signature: zero digest";
  } else if (auto D = S.Config.PublicKey->RecoverDigest(Signature, Length)) {
    Out = *D;
    How = "decoded with " + S.Config.KeyLabel;
    Recovered = true;
  } else {
    How = "does not decode with " + S.Config.KeyLabel + ": zero digest";
  }
  // A configured status replaces only the return value, not the digest. With no key and status
  // EFI_SUCCESS, the caller gets 32 zero bytes and a success.
  const EFI_STATUS Status = S.Config.Status.value_or(Recovered ? EFI_SUCCESS : EFI_SECURITY_VIOLATION);
  // Written on failure as well, so Digest must have room for 32 bytes on every call.
  std::copy(Out.begin(), Out.end(), Digest);
  // The trace shows at most the first 8 bytes, fewer when Length is smaller, and a null pointer is
  // never read.
  const std::string SignatureHex = Signature ? mkcapsule::ToHex(Signature, Length < 8 ? Length : 8) + "..." : "(null)";
  P.Record("signature",
           "CAPSULE_SIGNATURE_PROTOCOL RecoverDigest(signature " + SignatureHex + ", " + std::to_string(Length) +
               " bytes): " + How + ", wrote " + mkcapsule::ToHex(Out) + ", returned " + StatusName(Status),
           {{"op", "recover_digest"}, {"length", Length}, {"how", How}, {"digest", mkcapsule::ToHex(Out)},
            {"status", Status}});
  return Status;
}

const bool kRegistered = [] {
  RegisterProtocolFactory(
      gCapsuleSignatureProtocolGuid,
      [](Platform &P, const nlohmann::json &Config) {
        InstallCapsuleSignatureService(P, ParseSignatureServiceConfig(Config, "", ScenarioBaseDirectory()));
      },
      [](const nlohmann::json &Config, const std::string &) {
        // The result is dropped; parsing here only raises the field errors, without installing
        // anything.
        ParseSignatureServiceConfig(Config, "", ScenarioBaseDirectory());
      });
  return true;
}();

}  // namespace

CAPSULE_SIGNATURE_PROTOCOL *InstallCapsuleSignatureService(Platform &P, SignatureServiceConfig Config) {
  auto S = std::make_unique<Service>();
  S->Protocol.RecoverDigest = RecoverDigest;
  S->Config = std::move(Config);
  // Taken before the move below. Moving the unique_ptr hands over ownership but leaves the object
  // at its address, so the pointer stays good.
  CAPSULE_SIGNATURE_PROTOCOL *Interface = &S->Protocol;
  const std::string Label = "signature service, " + (S->Config.FixedDigest ? std::string("fixed digest")
                                                     : S->Config.PublicKey ? S->Config.KeyLabel
                                                                           : std::string("no key"));
  P.Keep(std::move(S));
  P.InstallProtocol(gCapsuleSignatureProtocolGuid, Interface, Label);
  return Interface;
}

SignatureServiceConfig ParseSignatureServiceConfig(const nlohmann::json &Config, const std::string &Path,
                                                   const std::string &BaseDir) {
  // Always throws, so the code after a failed check can rely on the check having passed.
  auto Fail = [&](const std::string &Where, const std::string &What) -> void { throw ScenarioFieldError(Where, What); };
  SignatureServiceConfig Out;
  FieldOnlyKeys(Config, Path, {"public_key", "public_key_file", "digest", "status", "comment"});
  // Each contains() adds 0 or 1, so two sources give 2 and are refused. None at all is accepted
  // and makes a service without a key.
  if (Config.contains("public_key") + Config.contains("public_key_file") + Config.contains("digest") > 1) {
    Fail(Path, "give one of public_key, public_key_file and digest");
  }
  if (Config.contains("public_key")) {
    if (!Config.at("public_key").is_string()) Fail(FieldPath(Path, "public_key"), "expected a key name");
    Out.KeyLabel = "key \"" + Config.at("public_key").get<std::string>() + "\"";
    Out.PublicKey = NamedKey(Config.at("public_key").get<std::string>());
  }
  if (Config.contains("public_key_file")) {
    if (!Config.at("public_key_file").is_string()) Fail(FieldPath(Path, "public_key_file"), "expected a PEM file path");
    const std::string File = ResolveScenarioPath(BaseDir, Config.at("public_key_file").get<std::string>());
    try {
      Out.PublicKey = mkcapsule::RsaKey::FromPemFile(File);
    } catch (const std::runtime_error &E) {
      // Rethrown as a field error, so that a key file that cannot be loaded is reported against
      // its scenario field.
      Fail(FieldPath(Path, "public_key_file"), E.what());
    }
    Out.KeyLabel = "key file " + Config.at("public_key_file").get<std::string>();
  }
  if (Config.contains("digest")) {
    const auto &V = Config.at("digest");
    std::vector<uint8_t> Bytes;
    try {
      if (V.is_string()) Bytes = jsonvalues::ReadHex(V.get<std::string>(), FieldPath(Path, "digest"));
    } catch (const jsonvalues::ValueError &) {
      // A value that is not a string or not valid hex ends up as an empty vector, so the length
      // test below reports every bad form with one message.
      Bytes.clear();
    }
    if (Bytes.size() != 32) Fail(FieldPath(Path, "digest"), "expected 32 bytes as 64 hex digits");
    mkcapsule::Digest D{};
    std::copy(Bytes.begin(), Bytes.end(), D.begin());
    Out.FixedDigest = D;
  }
  if (Config.contains("status")) Out.Status = FieldStatus(Config.at("status"), FieldPath(Path, "status"));
  return Out;
}

}  // namespace sim
