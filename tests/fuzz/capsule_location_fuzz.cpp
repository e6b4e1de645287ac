// libFuzzer target: any bytes as the capsule's memory, located as on a flash-update boot. The
// capsule memory is an exactly sized heap block, so the address sanitizer stops any read past
// it; the located record and the signature the service is handed must lie inside it; and the
// walk must end (libFuzzer's -timeout catches one that does not).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capsule_image.h"
#include "capsule_signature.h"
#include "secure_flash/capsule_location.h"
#include "sim/firmware/platform.h"
#include "uefi/hob.h"

namespace {

const uint8_t *gBase;
size_t gLength;

bool Inside(const uint8_t *P, size_t Length) {
  return P >= gBase && P <= gBase + gLength && Length <= static_cast<size_t>(gBase + gLength - P);
}

EFI_STATUS EFIAPI CheckingRecoverDigest(CAPSULE_SIGNATURE_PROTOCOL *, const UINT8 *Signature, UINTN Length, UINT8 *Digest) {
  if (Length != 256 || !Inside(Signature, Length)) std::abort();
  std::memset(Digest, Signature[0], CAPSULE_DIGEST_SIZE);
  return EFI_SUCCESS;
}

CAPSULE_SIGNATURE_PROTOCOL gService = {CheckingRecoverDigest};

sim::Platform &World() {
  static sim::Platform *P = [] {
    auto *Platform = new sim::Platform();
    Platform->AttachDriverGlobals();
    Platform->InstallProtocol(gCapsuleSignatureProtocolGuid, &gService, "checking signature service");
    Platform->Log().Recording = false;  // misuse events only
    return Platform;
  }();
  return *P;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  sim::Platform &P = World();
  P.Hobs() = sim::HobBuilder(BOOT_ON_FLASH_UPDATE);
  gBase = P.Hobs().AddCapsule(std::vector<uint8_t>(Data, Data + Size));
  gLength = Size;
  P.PublishHobList();
  LocateCapsuleImage();
  if (mCapsuleImageInfo != nullptr && !Inside(mCapsuleImageInfo, CAPSULE_IMAGE_INFO_SIZE)) std::abort();
  P.Log().Clear();
  return 0;
}
