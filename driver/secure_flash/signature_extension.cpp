// The signed-content entry of the capsule volume's extended header and the call of the
// signature service. Only the entry type, the two GUIDs and the certificate type are tested,
// in that order; the certificate's length and revision, the hash type and the public key are
// the signature service's business.
#include "secure_flash/capsule_bounds.h"
#include "secure_flash/capsule_location.h"
#include "uefi/firmware_volume.h"

namespace {
// Offsets from the start of the extended header.
constexpr UINTN kEntryOffset = sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER);                                    // 20
constexpr UINTN kEntryTypeOffset = kEntryOffset + offsetof(EFI_FIRMWARE_VOLUME_EXT_ENTRY, ExtEntryType);   // 22
constexpr UINTN kFormatTypeOffset = kEntryOffset + offsetof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE, FormatType);
constexpr UINTN kCertificateOffset = kEntryOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE);     // 40
constexpr UINTN kCertificateTypeOffset = kCertificateOffset + offsetof(WIN_CERTIFICATE, wCertificateType);
constexpr UINTN kCertTypeOffset = kCertificateOffset + offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType);
constexpr UINTN kCertBlockOffset = kCertificateOffset + sizeof(WIN_CERTIFICATE_UEFI_GUID);               // 64
constexpr UINTN kSignatureOffset = kCertBlockOffset + offsetof(EFI_CERT_BLOCK_RSA_2048_SHA256, Signature);
constexpr UINTN kSignedExtensionSize = kCertBlockOffset + sizeof(EFI_CERT_BLOCK_RSA_2048_SHA256);
static_assert(kEntryTypeOffset == 22 && kFormatTypeOffset == 24 && kCertificateTypeOffset == 46);
static_assert(kCertTypeOffset == 48 && kSignatureOffset == 336 && kSignedExtensionSize == 592);

// The signature block, when the volume carries a usable one inside its first VolumeLimit bytes.
const UINT8 *SignedExtensionSignature(const UINT8 *Volume, UINTN VolumeLimit) {
  if (VolumeLimit < FV_HEADER_FIELDS_END) return nullptr;
  const UINTN ExtHeaderOffset = ReadUnaligned16(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  if (ExtHeaderOffset == 0 || !RangeInside(ExtHeaderOffset, kSignedExtensionSize, VolumeLimit)) return nullptr;
  const UINT8 *Extension = Volume + ExtHeaderOffset;
  if (ReadUnaligned16(Extension + kEntryTypeOffset) != EFI_FV_EXT_TYPE_GUID_TYPE) return nullptr;
  if (!GuidBytesEqual(Extension + kFormatTypeOffset, EFI_FIRMWARE_CONTENTS_SIGNED_GUID)) return nullptr;
  if (ReadUnaligned16(Extension + kCertificateTypeOffset) != WIN_CERT_TYPE_EFI_GUID) return nullptr;
  if (!GuidBytesEqual(Extension + kCertTypeOffset, EFI_CERT_TYPE_RSA2048_SHA256_GUID)) return nullptr;
  return Extension + kSignatureOffset;
}
}  // namespace

VOID RecoverCapsuleDigest(const UINT8 *Volume, UINTN VolumeLimit) {
  const UINT8 *Signature = SignedExtensionSignature(Volume, VolumeLimit);
  if (Signature == nullptr || mCapsuleSignature == nullptr) return;
  mCapsuleSignature->RecoverDigest(mCapsuleSignature, Signature, RSA2048_SIGNATURE_SIZE, mCapsuleDigest);
}
