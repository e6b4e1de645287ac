#include "sim/siblings/capsule_signature_service.h"

#include <memory>
#include <vector>

#include "sim/trace/guid_names.h"
#include "sim/firmware/platform.h"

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


}  // namespace sim
