// libFuzzer target, structure-aware: the fuzz input chooses a capsule layout field by field
// (capsule header, volume, extended header and signature block, FFS files, flash package
// headers and entries, image sizes and record fields), the capsule builder writes it with the
// image bodies zero-filled, and a few bytes of the result may then be overwritten. Byte-level
// inputs stay far below the 0x8EFE00 bytes an image needs before its record; built this way,
// every input reaches the record and the signature block, and an empty input is a sound
// signed capsule.
//
// After LocateCapsuleImage it checks, beyond "no crash" (the capsule memory is an exactly sized
// heap block, so the address sanitizer stops any read past it):
//   - the located BIOS image lies inside the capsule memory, and the record, when located, is
//     the 26 bytes at 0x8EFE00 inside that image;
//   - the signature service is handed 256 bytes inside the capsule memory, and a digest counts
//     as produced exactly when the service was called and answered success;
//   - for a layout that neither overrides a field nor patches a byte, the driver finds what the
//     builder laid out: the image the builder signed, the record when the image holds one, and
//     a call of the service when the volume is signed and the service has its member.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capsule_image.h"
#include "capsule_signature.h"
#include "core/platform_variables.h"
#include "host/capsule/capsule_builder.h"
#include "secure_flash/capsule_authentication.h"
#include "secure_flash/capsule_location.h"
#include "secure_flash/capsule_snapshot.h"
#include "sim/firmware/platform.h"
#include "sim/siblings/named_keys.h"
#include "uefi/hob.h"

namespace {

using namespace mkcapsule;

const uint8_t *gBase;
size_t gLength;
int gServiceCalls;
EFI_STATUS gServiceStatus;
UINT8 gServiceDigest;

bool Inside(const uint8_t *P, size_t Length) {
  return P >= gBase && P <= gBase + gLength && Length <= static_cast<size_t>(gBase + gLength - P);
}

void Check(bool Holds) {
  if (!Holds) std::abort();
}

EFI_STATUS EFIAPI CheckingRecoverDigest(CAPSULE_SIGNATURE_PROTOCOL *, const UINT8 *Signature, UINTN Length, UINT8 *Digest) {
  Check(Length == 256 && Inside(Signature, Length));
  ++gServiceCalls;
  std::memset(Digest, gServiceDigest, CAPSULE_DIGEST_SIZE);
  return gServiceStatus;
}

CAPSULE_SIGNATURE_PROTOCOL gService = {CheckingRecoverDigest};

sim::Platform &World() {
  static sim::Platform *P = [] {
    auto *Platform = new sim::Platform();
    Platform->AttachDriverGlobals();
    Platform->InstallProtocol(gCapsuleSignatureProtocolGuid, &gService, "checking signature service");
    Platform->Log().RecordHardware = false;
    std::vector<uint8_t> Config(SECURITY_CONFIG_SIZE, 0);
    Config[offsetof(MORVAT_SECURITY_CONFIG, RollbackPrevention)] = 1;
    Platform->Variables().Put(kSecurityConfigName, gSecurityConfigVariableGuid, 7, Config);
    std::vector<uint8_t> Policy(SECURE_FLASH_POLICY_SIZE, 0);
    Policy[0] = 0x1;
    Platform->Variables().Put(kSecureFlashPolicyName, gSecureFlashPolicyVariableGuid, 7, Policy);
    return Platform;
  }();
  return *P;
}

// Reads a layout from the input. Every choice that the input leaves out (bytes run out, or a
// "change this" bit is clear) takes the sound default; any other choice marks the layout as
// not clean.
class LayoutReader {
 public:
  explicit LayoutReader(FuzzedDataProvider &In) : In_(In) {}
  bool Clean = true;

  CapsuleLayout Read() {
    CapsuleLayout C;
    if (Change()) C.HeaderSize = Pick<uint32_t>(0, 0x100);
    VolumeLayout &V = C.Volume;
    if (Change()) V.HeaderLength = Pick<uint16_t>(0, 0x200);
    if (Change()) V.ExtHeaderOffset = Pick<uint16_t>(0, 0xFFFF);
    if (Change()) V.ExtHeaderSize = Pick<uint32_t>(0, 0x2000);
    if (Change()) V.FvLength = In_.ConsumeBool() ? In_.ConsumeIntegral<uint64_t>() : Pick<uint64_t>(0, 0x1000000);
    ReadSignature(V.Signature);
    const int Files = In_.ConsumeIntegralInRange(0, 3);
    bool BigImageUsed = false;
    bool SawBios = false, SawPackage = false;
    for (int I = 0; I <= Files && I < 3; ++I) {
      FileLayout F;
      const int Kind = In_.ConsumeIntegralInRange(0, 2);
      F.What = Kind == 0 ? FileLayout::Kind::BiosImage : Kind == 1 ? FileLayout::Kind::FlashPackage : FileLayout::Kind::Raw;
      // Clean layouts hold at most one file of each kind the driver looks for.
      if ((F.What == FileLayout::Kind::BiosImage && SawBios) || (F.What == FileLayout::Kind::FlashPackage && SawPackage)) {
        Clean = false;
      }
      SawBios |= F.What == FileLayout::Kind::BiosImage;
      SawPackage |= F.What == FileLayout::Kind::FlashPackage;
      F.Large = In_.ConsumeBool();
      if (Change()) F.Size = In_.ConsumeIntegral<uint32_t>();
      if (F.What == FileLayout::Kind::BiosImage) {
        F.Image = ReadImage(&BigImageUsed);
      } else if (F.What == FileLayout::Kind::FlashPackage) {
        ReadPackage(F, &BigImageUsed);
      } else {
        EFI_GUID Name = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
        if (Change()) In_.ConsumeData(&Name, sizeof(Name));  // may even name one of the two files
        F.Name = Name;
        F.Data.assign(In_.ConsumeIntegralInRange<size_t>(0, 256), 0x5A);
      }
      V.Files.push_back(std::move(F));
    }
    return C;
  }

 private:
  // A bit that, when set, changes the next field from its default.
  bool Change() {
    const bool Set = In_.ConsumeBool();
    Clean &= !Set;
    return Set;
  }
  template <typename T>
  T Pick(T Min, T Max) {
    return In_.ConsumeIntegralInRange<T>(Min, Max);
  }

  void ReadSignature(SignatureLayout &S) {
    const int Ext = In_.ConsumeIntegralInRange(0, 3);  // mostly signed
    S.Ext = Ext == 2 ? SignatureLayout::Extension::Plain : Ext == 3 ? SignatureLayout::Extension::None
                                                                     : SignatureLayout::Extension::Signed;
    if (Change()) S.EntryType = In_.ConsumeIntegral<uint16_t>();
    if (Change()) {
      EFI_GUID G{};
      In_.ConsumeData(&G, sizeof(G));
      S.FormatType = G;
    }
    if (Change()) S.CertificateType = In_.ConsumeIntegral<uint16_t>();
    if (Change()) {
      EFI_GUID G{};
      In_.ConsumeData(&G, sizeof(G));
      S.CertType = G;
    }
    S.DwLength = In_.ConsumeIntegral<uint32_t>();  // never tested by the driver
    S.Revision = In_.ConsumeIntegral<uint16_t>();
    // Signing costs a private-key operation per input: only when the input asks for it.
    if (In_.ConsumeBool()) S.Key = sim::NamedKey("update key");
  }

  ImageLayout ReadImage(bool *BigImageUsed) {
    ImageLayout Image;
    Image.ZeroFill = true;
    // One image per input may be large enough to hold the record; the others stay small, so
    // that an input costs at most one 9 MiB build.
    const int SizeChoice = In_.ConsumeIntegralInRange(0, 4);
    if (*BigImageUsed || SizeChoice == 4) {
      Image.Size = In_.ConsumeIntegralInRange<uint64_t>(0, 0x4000);
    } else {
      *BigImageUsed = true;
      Image.Size = SizeChoice == 0   ? kDefaultImageSize
                   : SizeChoice == 1 ? kImageInfoOffset + 26
                   : SizeChoice == 2 ? kImageInfoOffset + 25
                                     : kImageInfoOffset + In_.ConsumeIntegralInRange<uint64_t>(0, 64);
    }
    if (In_.ConsumeBool()) {
      Image.Info.reset();
    } else {
      Image.Info->VersionHigh = In_.ConsumeIntegral<uint8_t>();
      Image.Info->VersionLow = In_.ConsumeIntegral<uint8_t>();
      Image.Info->ReleaseLetter = In_.ConsumeIntegral<uint8_t>();
      Image.Info->ImageFlags = In_.ConsumeIntegral<uint32_t>();
    }
    return Image;
  }

  void ReadPackage(FileLayout &F, bool *BigImageUsed) {
    const int Headers = In_.ConsumeIntegralInRange(1, 2);
    if (Headers > 1) Clean = false;
    bool SawBiosEntry = false;
    for (int H = 0; H < Headers; ++H) {
      PackageHeaderLayout Header;
      Header.Offset = static_cast<uint64_t>(In_.ConsumeIntegralInRange(0, 3)) * 0x1000;
      if (Change()) Header.Offset = Pick<uint64_t>(0, 0x4000);
      if (Change()) Header.Signature = In_.ConsumeBytesAsString(4);
      if (Change()) Header.HeaderSize = Pick<uint32_t>(0, 0x1100);
      if (Change()) Header.TotalSize = In_.ConsumeIntegral<uint32_t>();
      if (Change()) Header.EntryCount = In_.ConsumeIntegral<uint32_t>();
      if (Change()) {
        Header.EntryTableOffset = In_.ConsumeIntegral<uint32_t>();
        Header.TableAt = Pick<uint64_t>(0, 0x8000);  // where it goes; the field says anything
      }
      const int Entries = In_.ConsumeIntegralInRange(0, 4);
      for (int E = 0; E < Entries; ++E) {
        PackageEntryLayout Entry;
        const int Name = In_.ConsumeIntegralInRange(0, 3);
        Entry.Name = Name == 0 ? "Bios" : Name == 1 ? "Ec" : Name == 2 ? "Me" : In_.ConsumeRandomLengthString(8);
        if (Entry.Name == "Bios") {
          if (SawBiosEntry) Clean = false;
          SawBiosEntry = true;
          Entry.Image = ReadImage(BigImageUsed);
        } else {
          Entry.RegionSize = In_.ConsumeIntegralInRange<uint32_t>(0, 0x2000);
          if (Name == 3) Clean = false;  // a random name might read "Bios"
        }
        if (Change()) Entry.Offset = In_.ConsumeIntegral<uint32_t>();
        if (Change()) Entry.Size = In_.ConsumeIntegral<uint32_t>();
        if (Change()) Entry.NameOffset = In_.ConsumeIntegral<uint32_t>();
        Header.Entries.push_back(std::move(Entry));
      }
      F.Headers.push_back(std::move(Header));
    }
    if (Change()) F.DataSize = Pick<uint64_t>(0, 0x10000);
  }

  FuzzedDataProvider &In_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  sim::Platform &P = World();
  FuzzedDataProvider In(Data, Size);
  LayoutReader Reader(In);
  const CapsuleLayout Layout = Reader.Read();
  BuiltCapsule C;
  try {
    C = BuildCapsule(Layout);
  } catch (const std::exception &) {
    return 0;  // a layout the builder cannot write; nothing of the driver's to test
  }
  // A few bytes overwritten anywhere in the first 64 KiB, in the record's neighbourhood, or
  // anywhere at all.
  const int Patches = In.ConsumeIntegralInRange(0, 4);
  bool Patched = false;
  for (int I = 0; I < Patches && !C.Bytes.empty(); ++I) {
    const int Where = In.ConsumeIntegralInRange(0, 2);
    size_t At = In.ConsumeIntegral<uint32_t>();
    if (Where == 0) At %= 0x10000;
    if (Where == 1 && C.ImageOffset) At = *C.ImageOffset + kImageInfoOffset - 32 + At % 96;
    At %= C.Bytes.size();
    C.Bytes[At] = In.ConsumeIntegral<uint8_t>();
    Patched = true;
  }
  const bool Clean = Reader.Clean && !Patched;

  gServiceCalls = 0;
  gServiceStatus = In.ConsumeBool() ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  gServiceDigest = In.ConsumeIntegral<uint8_t>();
  const bool ServiceMember = !In.ConsumeBool();
  gService.RecoverDigest = ServiceMember ? CheckingRecoverDigest : nullptr;

  P.Hobs() = sim::HobBuilder(BOOT_ON_FLASH_UPDATE);
  gBase = P.Hobs().AddCapsule(C.Bytes);
  gLength = C.Bytes.size();
  P.PublishHobList();
  LocateCapsuleImage();

  if (mCapsuleBiosImage != nullptr) Check(Inside(mCapsuleBiosImage, mCapsuleBiosImageSize));
  if (mCapsuleImageInfo != nullptr) {
    Check(mCapsuleBiosImage != nullptr && mCapsuleImageInfo == mCapsuleBiosImage + CAPSULE_IMAGE_INFO_OFFSET);
    Check(CAPSULE_IMAGE_INFO_OFFSET + CAPSULE_IMAGE_INFO_SIZE <= mCapsuleBiosImageSize);
  }
  Check((mCapsuleDigestProduced != FALSE) == (gServiceCalls == 1 && gServiceStatus == EFI_SUCCESS));
  Check(gServiceCalls <= 1);

  if (Clean) {
    Check(static_cast<bool>(C.ImageOffset) == (mCapsuleBiosImage != nullptr));
    if (C.ImageOffset) {
      Check(mCapsuleBiosImage == gBase + *C.ImageOffset && mCapsuleBiosImageSize == *C.ImageSize);
      const bool HoldsRecord = *C.ImageSize >= kImageInfoOffset + CAPSULE_IMAGE_INFO_SIZE;
      Check(HoldsRecord == (mCapsuleImageInfo != nullptr));
      const bool Signed = Layout.Volume.Signature.Ext == SignatureLayout::Extension::Signed;
      Check((Signed && ServiceMember) == (gServiceCalls == 1));
    }
  }

  // The tests that read the record from wherever it was found.
  TakeCapsuleSnapshot();
  MORVAT_SECURITY_CONFIG Config;
  CheckRollback(ReadCapsuleSecurityConfig(&Config), &Config);
  MORVAT_SECURE_FLASH_POLICY Policy;
  CheckImageFlags(ReadSecureFlashPolicy(&Policy), &Policy);
  P.Log().Clear();
  return 0;
}
