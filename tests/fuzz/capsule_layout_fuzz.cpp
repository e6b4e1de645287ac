// libFuzzer target, structure-aware: the fuzz input chooses a capsule layout field by field
// (capsule header, volume with its file system and erase polarity, extended header and
// signature block, FFS files with their states, pad files and duplicates, flash package
// headers and entries, image sizes and record fields, further volumes and trailing bytes), the
// capsule builder writes it with the image bodies zero-filled, and a few bytes of the result may
// then be overwritten. Byte-level inputs stay far below the 0x8EFE00 bytes an image needs before
// its record; built this way, every input reaches the record and the signature block, and an
// empty input is a sound signed capsule. The build options are the input's choice too.
//
// It runs the capsule hook and checks, beyond "no crash" (the capsule memory is an exactly sized
// heap block, so the address sanitizer stops any read past it):
//   - the located BIOS image lies inside the capsule memory, and the record, when located, is
//     the 26 bytes at 0x8EFE00 inside that image;
//   - the signature service is handed 256 bytes inside the capsule memory, and a digest counts
//     as produced exactly when the service was called and answered success;
//   - the driver's reading is the one a PI firmware-file-system reader makes
//     (mkcapsule::InspectCapsule, written apart from the driver): the same capsules are
//     ambiguous, the same image is located, the same capsules carry content no signature covers;
//   - an accepted capsule has exactly one candidate image, and the image the driver hashed is
//     the bytes that walk returns;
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
#include "host/capsule/capsule_inspect.h"
#include "secure_flash/capsule_authentication.h"
#include "secure_flash/capsule_location.h"
#include "secure_flash/capsule_snapshot.h"
#include "secure_flash/secure_flash.h"
#include "secure_flash/secure_flash_options.h"
#include "sim/firmware/platform.h"
#include "sim/siblings/named_keys.h"
#include "tests/fuzz/fuzz_boot.h"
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

// A flash-update boot's variables: the roll-back rule on, flag 0x1 required. No platform state
// instance: the digest comparison is not asked for, so that a capsule can be accepted.
void PutVariables(sim::Platform &P) {
  std::vector<uint8_t> Config(SECURITY_CONFIG_SIZE, 0);
  Config[offsetof(MORVAT_SECURITY_CONFIG, RollbackPrevention)] = 1;
  P.Variables().Put(kSecurityConfigName, gSecurityConfigVariableGuid, 7, Config);
  std::vector<uint8_t> Policy(SECURE_FLASH_POLICY_SIZE, 0);
  Policy[0] = 0x1;
  P.Variables().Put(kSecureFlashPolicyName, gSecureFlashPolicyVariableGuid, 7, Policy);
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
    bool BigImageUsed = false;
    ReadVolume(C.Volume, &BigImageUsed);
    // Rarely, something after the volume: another volume, bytes of any kind.
    if (In_.ConsumeIntegralInRange(0, 15) == 0) {
      VolumeLayout More;
      More.Signature.Ext = SignatureLayout::Extension::None;
      More.Files.push_back(RawFile());
      C.MoreVolumes.push_back(More);
    }
    if (In_.ConsumeIntegralInRange(0, 15) == 0) C.Trailing.assign(In_.ConsumeIntegralInRange<size_t>(1, 64), In_.ConsumeIntegral<uint8_t>());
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

  void ReadVolume(VolumeLayout &V, bool *BigImageUsed) {
    if (Change()) V.HeaderLength = Pick<uint16_t>(0, 0x200);
    if (Change()) V.ExtHeaderOffset = Pick<uint16_t>(0, 0xFFFF);
    if (Change()) V.ExtHeaderSize = Pick<uint32_t>(0, 0x2000);
    if (Change()) V.FvLength = In_.ConsumeBool() ? In_.ConsumeIntegral<uint64_t>() : Pick<uint64_t>(0, 0x1000000);
    // The file system by default follows the files (FFS3 for a large one); else any of three.
    const int FileSystem = In_.ConsumeIntegralInRange(0, 7);
    if (FileSystem == 1) V.FileSystem = kFfs2FileSystemGuid;
    if (FileSystem == 2) V.FileSystem = kFfs3FileSystemGuid;
    if (FileSystem == 3) V.FileSystem = EFI_GUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    Clean &= FileSystem != 1 && FileSystem != 3;  // an FFS2 volume may hold a large file
    V.ErasePolarity = In_.ConsumeIntegralInRange(0, 3) != 0;
    ReadSignature(V.Signature);
    const int Files = In_.ConsumeIntegralInRange(0, 3);
    for (int I = 0; I <= Files && I < 4; ++I) {
      FileLayout F;
      const int Kind = In_.ConsumeIntegralInRange(0, 3);
      F.What = Kind == 0 ? FileLayout::Kind::BiosImage : Kind == 1 ? FileLayout::Kind::FlashPackage
               : Kind == 2                       ? FileLayout::Kind::Raw
                                                 : FileLayout::Kind::Pad;
      F.Large = In_.ConsumeBool();
      if (Change()) F.Size = In_.ConsumeIntegral<uint32_t>();
      if (F.Large && In_.ConsumeBool()) F.SmallSize = In_.ConsumeIntegralInRange<uint32_t>(0, 0xFFFFFF);
      F.State = ReadState();
      // Clean layouts hold at most one valid file of each kind the driver looks for, none of
      // them in another state or marked as the signed one.
      if (F.State != kStateValid || (F.What == FileLayout::Kind::BiosImage && SawBios_) ||
          (F.What == FileLayout::Kind::FlashPackage && SawPackage_)) {
        Clean = false;
      }
      SawBios_ |= F.What == FileLayout::Kind::BiosImage;
      SawPackage_ |= F.What == FileLayout::Kind::FlashPackage;
      if (F.What == FileLayout::Kind::BiosImage) {
        F.Image = ReadImage(BigImageUsed);
      } else if (F.What == FileLayout::Kind::FlashPackage) {
        ReadPackage(F, BigImageUsed);
      } else if (F.What == FileLayout::Kind::Raw) {
        F = RawFile(F);
      } else {
        F.DataSize = In_.ConsumeIntegralInRange<uint64_t>(0, 256);
        if (In_.ConsumeBool()) F.Name = kBiosImageFileGuid;  // a pad file named like the image is still a pad file
      }
      F.Signed = In_.ConsumeIntegralInRange(0, 7) == 0 && (F.What == FileLayout::Kind::BiosImage || F.What == FileLayout::Kind::FlashPackage);
      Clean &= !F.Signed;
      V.Files.push_back(std::move(F));
    }
  }

  // Mostly valid; else a state a reader steps over, takes in doubt, or any bits at all.
  uint8_t ReadState() {
    static constexpr uint8_t kStates[] = {kStateValid | kStateDeleted, kStateValid | kStateHeaderInvalid,
                                          kStateHeaderConstruction | kStateHeaderValid, kStateHeaderConstruction,
                                          kStateValid | kStateMarkedForUpdate, kStateDataValid};
    const int Choice = In_.ConsumeIntegralInRange(0, 15);
    if (Choice < 8) return kStateValid;
    if (Choice < 14) return kStates[Choice - 8];
    return In_.ConsumeIntegral<uint8_t>();
  }

  FileLayout RawFile(FileLayout F = {}) {
    F.What = FileLayout::Kind::Raw;
    EFI_GUID Name = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    if (Change()) In_.ConsumeData(&Name, sizeof(Name));  // may even name one of the two files
    F.Name = Name;
    F.Data.assign(In_.ConsumeIntegralInRange<size_t>(0, 256), 0x5A);
    return F;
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
  bool SawBios_ = false, SawPackage_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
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

  sim::fuzzing::Boot Boot;
  sim::Platform &P = *Boot;
  gServiceCalls = 0;
  gServiceStatus = In.ConsumeBool() ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  gServiceDigest = In.ConsumeIntegral<uint8_t>();
  const bool ServiceMember = !In.ConsumeBool();
  gService.RecoverDigest = ServiceMember ? CheckingRecoverDigest : nullptr;
  P.InstallProtocol(gCapsuleSignatureProtocolGuid, &gService, "checking signature service");
  PutVariables(P);
  mSecureFlashBindImage = In.ConsumeIntegralInRange(0, 3) != 0 ? TRUE : FALSE;
  mSecureFlashOnlySignedContent = In.ConsumeIntegralInRange(0, 3) != 0 ? TRUE : FALSE;

  P.Hobs() = sim::HobBuilder(BOOT_ON_FLASH_UPDATE);
  gBase = P.Hobs().AddCapsule(C.Bytes);
  gLength = C.Bytes.size();
  P.PublishHobList();
  bool Refused = false;
  try {
    SecureFlashAuthenticate(0x10015, 1, nullptr, 0);
  } catch (const sim::BootEnded &End) {
    Check(End.Type == EfiResetShutdown);
    Refused = true;
  }
  sim::fuzzing::RequireCleanBoot(P);

  if (mCapsuleBiosImage != nullptr) Check(Inside(mCapsuleBiosImage, mCapsuleBiosImageSize));
  if (mCapsuleImageInfo != nullptr) {
    Check(mCapsuleBiosImage != nullptr && mCapsuleImageInfo == mCapsuleBiosImage + CAPSULE_IMAGE_INFO_OFFSET);
    Check(CAPSULE_IMAGE_INFO_OFFSET + CAPSULE_IMAGE_INFO_SIZE <= mCapsuleBiosImageSize);
  }
  Check((mCapsuleDigestProduced != FALSE) == (gServiceCalls == 1 && gServiceStatus == EFI_SUCCESS));
  Check(gServiceCalls <= 1);

  // The driver reads the capsule as a PI reader does.
  const Inspection Walk = InspectCapsule(C.Bytes);
  const bool Ambiguous = mCapsuleAmbiguity != CAPSULE_AMBIGUITY::None;
  sim::fuzzing::Require(Ambiguous == !Walk.Ambiguity.empty(), "the same capsules are ambiguous");
  if (!Ambiguous) {
    sim::fuzzing::Require(Walk.ImageOffset.has_value() == (mCapsuleBiosImage != nullptr), "an image is located where a PI walk finds one");
    if (Walk.ImageOffset) {
      sim::fuzzing::Require(mCapsuleBiosImage == gBase + *Walk.ImageOffset && mCapsuleBiosImageSize == Walk.ImageSize,
                            "the located image is the one a PI walk takes");
    }
    sim::fuzzing::Require(Walk.RecordFound == (mCapsuleImageInfo != nullptr), "the record is located where a PI walk finds it");
    sim::fuzzing::Require(Walk.Unsigned.empty() == (mCapsuleUnsignedContent == CAPSULE_UNSIGNED_CONTENT::None),
                          "the same capsules carry content no signature covers");
  }
  // Accepted: one candidate image, the bytes the driver hashed are the bytes of that walk.
  if (!Refused) {
    sim::fuzzing::Require(!Ambiguous && Walk.ImageOffset.has_value(), "an accepted capsule has exactly one image");
    if (mSecureFlashOnlySignedContent) sim::fuzzing::Require(Walk.Unsigned.empty(), "an accepted capsule carries only signed content");
    if (mCapsuleImageHashed) {
      const Digest Expected = Sha256(C.Bytes.data() + *Walk.ImageOffset, Walk.ImageSize);
      sim::fuzzing::Require(std::memcmp(Expected.data(), mCapsuleImageDigest, 32) == 0, "the hashed bytes are the walk's image");
    }
  }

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
  return 0;
}
