// The capsule authentication as one decision table over its inputs: boot mode,
// CapsuleUpdateDataHDD, MorvatSecurityConfig (its size, two fields and what a second read would
// have said), the running build and the capsule's record (and a writer that changes it while
// the driver looks), the policy variable (its size, fields, read errors and what a second read
// would have said), the platform state instances and their answers and members, the signature
// service, what the signature covers, and the capsule's shape (the files a reader takes, a
// second reading, content no signature covers). Each row ends accepted (the hook returns),
// refused (shutdown) or with nothing done, once with the image binding (SECURE_FLASH_BIND_IMAGE)
// and once without, and for the rows whose capsule carries unsigned content also with
// SECURE_FLASH_ONLY_SIGNED_CONTENT off; then the refusal sequence itself, in order and in
// simulated time.
#include <cstring>
#include <functional>

#include "host/capsule/capsule_builder.h"
#include "core/platform_variables.h"
#include "sim/scenario/capsule_scenario.h"
#include "sim/siblings/capsule_signature_service.h"
#include "sim/siblings/named_keys.h"
#include "platform_state.h"
#include "sim/siblings/platform_state_fake.h"
#include "secure_flash/capsule_authentication.h"
#include "secure_flash/secure_flash_options.h"
#include "secure_flash/secure_flash.h"
#include "tests/support/driver_test.h"
#include "uefi/hob.h"

namespace sim::testing {
namespace {

using namespace mkcapsule;

// Install turns one of these into a platform state fake: Refresh is the status its refresh
// answers, State the value it reports, and a Null flag takes away that one member after the
// instance is installed. With Present false nothing is installed and the remaining fields have no
// effect.
struct StateInput {
  bool Present = true;
  EFI_STATUS Refresh = EFI_SUCCESS;
  UINT64 State = 0;
  bool NullRefresh = false;
  bool NullGetState = false;
};

struct Inputs {
  UINT32 BootMode = BOOT_ON_FLASH_UPDATE;
  bool HddPresent = false;
  int ConfigSize = 139;  // -1: absent
  UINT8 RollbackPrevention = 1;
  UINT8 DigestCheckWaived = 0;
  // What a second read of MorvatSecurityConfig would find.
  enum class ConfigLater { Same, Vanishes, Fails } ConfigAfterFirstRead = ConfigLater::Same;
  std::string BuildId = "K4MZA52W";
  bool Capsule = true;
  bool Package = false;  // the image as the "Bios" entry of a flash package
  std::optional<ImageInfo> Record = ImageInfo{'5', '3', 'W', 0x3};  // none: an image too short for one
  std::string SignedWith = "update key";  // "": the volume carries no signature block
  // A genuine signature of this image grafted onto the capsule's own image bytes.
  std::optional<ImageLayout> SignedImage;
  // Changes to the capsule's layout: more files, entries, volumes, states.
  std::function<void(CapsuleLayout &)> Shape;
  enum class Second { None, Before, After } SecondCapsule = Second::None;
  // A writer of the capsule memory: the record's VersionLow reads this while MorvatSecurityConfig
  // is read, and its own value again while the policy is read.
  std::optional<UINT8> VersionLowMeanwhile;
  bool Service = true;
  bool ServiceWithoutMember = false;
  std::optional<EFI_STATUS> ServiceStatus;  // default: the fake's (success only when it decodes)
  int PolicySize = 40;  // -1: absent
  EFI_STATUS PolicyReadError = EFI_SUCCESS;  // an error: every read of the policy answers it
  enum class Later { Same, Vanishes, Matches } PolicyAfterFirstRead = Later::Same;
  UINT32 RequiredFlags = 0x1;
  UINT8 DigestValid = 1;
  // The expected digest: the one the capsule's signature carries, another, or all zero.
  enum class Expected { TheSigned, Another, AllZero } ExpectedDigest = Expected::TheSigned;
  int ExpectedByteChanged = -1;  // the byte of the expected digest that differs, if any
  StateInput A{true, EFI_SUCCESS, 1};
  StateInput B{true, EFI_SUCCESS, 0};
  bool NullInterfaceInstance = false;  // a PLATFORM_STATE_PROTOCOL handle whose interface is NULL
};

// Accepted and NothingDone both return from the hook without a reset; Run tells them apart by
// which variables were read.
enum class Outcome { Accepted, Refused, NothingDone };

struct Row {
  const char *Name;
  std::function<void(Inputs &)> Change;
  Outcome Expect;
  std::optional<Outcome> WithoutBinding;  // when the build without SECURE_FLASH_BIND_IMAGE differs
  // When the build without SECURE_FLASH_ONLY_SIGNED_CONTENT differs, with either binding: the
  // row is then also run with that option off.
  std::optional<Outcome> WithUnsignedContent;
};

// The capsule's own image file, and one more like it with other image bytes.
FileLayout &ImageFile(CapsuleLayout &L) { return L.Volume.Files[0]; }
FileLayout AnotherImageFile(const CapsuleLayout &L, uint8_t Seed = 9) {
  FileLayout F = L.Volume.Files[0];
  F.Image.Seed = Seed;
  F.Signed = false;
  return F;
}
// The genuine signed file in State, and a forged file after it under the same name.
void GenuineInStateThenForged(CapsuleLayout &L, uint8_t State) {
  const FileLayout Forged = AnotherImageFile(L);
  ImageFile(L).State = State;
  ImageFile(L).Signed = true;
  L.Volume.Files.push_back(Forged);
}
PackageHeaderLayout &PackageHeader(CapsuleLayout &L) { return L.Volume.Files[0].Headers[0]; }
FileLayout RawFile() {
  FileLayout F;
  F.What = FileLayout::Kind::Raw;
  F.Name = EFI_GUID{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  F.Data = {1, 2, 3};
  return F;
}

// The comparison is not asked for: neither kind reports bit 0.
void NotCompared(Inputs &I) { I.A.State = 0; }

const Row kRows[] = {
    {"AllTestsPass", [](Inputs &) {}, Outcome::Accepted},
    // Whether the handler acts at all.
    {"CapsuleUpdateDataHddPresent", [](Inputs &I) { I.HddPresent = true; }, Outcome::NothingDone},
    {"NotAFlashUpdateBoot", [](Inputs &I) { I.BootMode = BOOT_WITH_FULL_CONFIGURATION; }, Outcome::NothingDone},
    {"S4ResumeWithACapsule", [](Inputs &I) { I.BootMode = BOOT_ON_S4_RESUME; }, Outcome::NothingDone},
    // The roll-back rule.
    {"SecurityConfigAbsent", [](Inputs &I) { I.ConfigSize = -1; }, Outcome::Refused},
    {"SecurityConfig140Bytes", [](Inputs &I) { I.ConfigSize = 140; }, Outcome::Refused},
    // RollbackPrevention is byte 46: a shorter record cannot say whether the rule applies.
    {"SecurityConfig20BytesIsUnreadable", [](Inputs &I) { I.ConfigSize = 20; }, Outcome::Refused},
    {"SecurityConfig46BytesIsUnreadable", [](Inputs &I) { I.ConfigSize = 46; }, Outcome::Refused},
    {"SecurityConfig47BytesReachesTheRule", [](Inputs &I) { I.ConfigSize = 47; }, Outcome::Accepted},
    // One reading: what a second read of the config would have said does not count.
    {"SecurityConfigGoneAfterTheFirstReadStillCompares",
     [](Inputs &I) {
       I.ConfigAfterFirstRead = Inputs::ConfigLater::Vanishes;
       I.SignedWith = "other key";
     },
     Outcome::Refused},
    {"SecurityConfigFailingAfterTheFirstReadStillCompares",
     [](Inputs &I) {
       I.ConfigAfterFirstRead = Inputs::ConfigLater::Fails;
       I.SignedWith = "other key";
     },
     Outcome::Refused},
    {"EqualVersionIsNotNewer", [](Inputs &I) { I.Record->VersionLow = '2'; }, Outcome::Refused},
    {"OlderVersionRefused", [](Inputs &I) { I.Record->VersionLow = '1'; }, Outcome::Refused},
    {"LetterDigitCountsAsNewer",
     [](Inputs &I) {
       I.BuildId = "K4MZA59W";
       I.Record->VersionLow = 'A';
     },
     Outcome::Accepted},
    {"LetterFirstCharacterCountsAsNewer",
     [](Inputs &I) {
       I.BuildId = "K4MZA99W";
       I.Record->VersionHigh = 'A';
       I.Record->VersionLow = '0';
     },
     Outcome::Accepted},
    {"DigitsBelowLettersRefused",
     [](Inputs &I) {
       I.BuildId = "K4MZAA0W";
       I.Record->VersionHigh = '9';
       I.Record->VersionLow = '9';
     },
     Outcome::Refused},
    {"RunningBuildNotWNeverRefusesOnVersion",
     [](Inputs &I) {
       I.BuildId = "K4MZA52P";
       I.Record->VersionLow = '0';
     },
     Outcome::Accepted},
    {"CapsuleNotWNeverRefusedOnVersion",
     [](Inputs &I) {
       I.Record->ReleaseLetter = 'P';
       I.Record->VersionLow = '0';
     },
     Outcome::Accepted},
    {"RollbackPrevention2DisablesTheRule",
     [](Inputs &I) {
       I.RollbackPrevention = 2;
       I.Record->VersionLow = '0';
     },
     Outcome::Accepted},
    {"RollbackPrevention0DisablesTheRule",
     [](Inputs &I) {
       I.RollbackPrevention = 0;
       I.Record->VersionLow = '0';
     },
     Outcome::Accepted},
    {"NoRecordWhileTheRuleAppliesFailsClosed", [](Inputs &I) { I.Record.reset(); }, Outcome::Refused},
    // A lower-case letter would count as 42.
    {"VersionCharactersOutsideTheSchemeAreRefused",
     [](Inputs &I) {
       I.Record->VersionHigh = 'a';
       I.Record->VersionLow = '0';
     },
     Outcome::Refused},
    {"VersionCharactersOutsideTheSchemeWhileTheRuleIsOff",
     [](Inputs &I) {
       I.Record->VersionHigh = 'a';
       I.RollbackPrevention = 0;
     },
     Outcome::Accepted},
    // An older signed image whose record reads newer while the rule looks, and its own version
    // again when the image is hashed: the rule judges the bytes the digest covers.
    {"RecordChangedBackBetweenTheRuleAndTheHash",
     [](Inputs &I) {
       I.Record->VersionLow = '1';
       I.VersionLowMeanwhile = '9';
     },
     Outcome::Refused},
    // The flags test.
    {"RequiredFlagsZeroPass", [](Inputs &I) { I.RequiredFlags = 0; }, Outcome::Accepted},
    {"RequiredFlagMissing",
     [](Inputs &I) {
       I.RequiredFlags = 0x3;
       I.Record->ImageFlags = 0x1;
     },
     Outcome::Refused},
    {"ExtraImageFlagsDoNotMatter",
     [](Inputs &I) {
       I.RequiredFlags = 0x1;
       I.Record->ImageFlags = 0xFFFF0001;
     },
     Outcome::Accepted},
    {"NoRecordWithAReadablePolicyFailsClosed",
     [](Inputs &I) {
       I.Record.reset();
       I.RollbackPrevention = 0;
       I.RequiredFlags = 0;
     },
     Outcome::Refused},
    {"NoRecordWithoutPolicyOrRuleOrComparison",
     [](Inputs &I) {
       I.Record.reset();
       I.RollbackPrevention = 0;
       I.PolicySize = -1;
       NotCompared(I);
     },
     Outcome::Accepted},
    // How the policy reads, with the comparison asked for and not.
    {"PolicyAbsentRequiresNoFlags",
     [](Inputs &I) {
       I.PolicySize = -1;
       I.Record->ImageFlags = 0;
       I.SignedWith = "other key";
       NotCompared(I);
     },
     Outcome::Accepted},
    {"PolicyAbsentRefusesARequiredComparison", [](Inputs &I) { I.PolicySize = -1; }, Outcome::Refused},
    {"Policy41BytesRefusesTheFlagsTest",
     [](Inputs &I) {
       I.PolicySize = 41;
       NotCompared(I);
     },
     Outcome::Refused},
    {"Policy41BytesRefusesARequiredComparison", [](Inputs &I) { I.PolicySize = 41; }, Outcome::Refused},
    {"Policy4096BytesRefusesTheFlagsTest",
     [](Inputs &I) {
       I.PolicySize = 4096;
       NotCompared(I);
     },
     Outcome::Refused},
    {"Policy4096BytesRefusesARequiredComparison", [](Inputs &I) { I.PolicySize = 4096; }, Outcome::Refused},
    {"Policy5BytesRefusesTheFlagsTest",
     [](Inputs &I) {
       I.PolicySize = 5;
       I.RequiredFlags = 0;
       NotCompared(I);
     },
     Outcome::Refused},
    {"Policy5BytesRefusesARequiredComparison", [](Inputs &I) { I.PolicySize = 5; }, Outcome::Refused},
    {"Policy36BytesCutsTheExpectedDigest", [](Inputs &I) { I.PolicySize = 36; }, Outcome::Refused},
    {"Policy37BytesHoldsTheWholeDigest", [](Inputs &I) { I.PolicySize = 37; }, Outcome::Accepted},
    {"PolicyReadErrorRefusesTheFlagsTest",
     [](Inputs &I) {
       I.PolicyReadError = EFI_DEVICE_ERROR;
       NotCompared(I);
     },
     Outcome::Refused},
    {"PolicyReadErrorRefusesARequiredComparison", [](Inputs &I) { I.PolicyReadError = EFI_DEVICE_ERROR; },
     Outcome::Refused},
    // One reading: what a second read would have said does not count.
    {"PolicyGoneAfterTheFirstReadStillCompares",
     [](Inputs &I) {
       I.PolicyAfterFirstRead = Inputs::Later::Vanishes;
       I.SignedWith = "other key";
     },
     Outcome::Refused},
    {"PolicyMatchingOnlyAfterTheFirstReadIsRefused",
     [](Inputs &I) {
       I.PolicyAfterFirstRead = Inputs::Later::Matches;
       I.ExpectedDigest = Inputs::Expected::Another;
     },
     Outcome::Refused},
    // The digest comparison.
    {"SignedWithAnotherKey", [](Inputs &I) { I.SignedWith = "other key"; }, Outcome::Refused},
    {"ExpectedDigestDiffers", [](Inputs &I) { I.ExpectedDigest = Inputs::Expected::Another; }, Outcome::Refused},
    // Every byte of the digests is compared.
    {"ExpectedDigestDiffersInByte0", [](Inputs &I) { I.ExpectedByteChanged = 0; }, Outcome::Refused},
    {"ExpectedDigestDiffersInByte15", [](Inputs &I) { I.ExpectedByteChanged = 15; }, Outcome::Refused},
    {"ExpectedDigestDiffersInByte31", [](Inputs &I) { I.ExpectedByteChanged = 31; }, Outcome::Refused},
    {"ExpectedDigestNotValid", [](Inputs &I) { I.DigestValid = 0; }, Outcome::Refused},
    {"DigestCheckWaived",
     [](Inputs &I) {
       I.DigestCheckWaived = 1;
       I.SignedWith = "other key";
     },
     Outcome::Accepted},
    {"NoSignatureService", [](Inputs &I) { I.Service = false; }, Outcome::Refused},
    {"ASignatureServiceWithoutItsMemberCountsAsAbsent", [](Inputs &I) { I.ServiceWithoutMember = true; },
     Outcome::Refused},
    {"AServiceErrorMeansNoDigest", [](Inputs &I) { I.ServiceStatus = EFI_DEVICE_ERROR; }, Outcome::Refused},
    {"NoCapsuleAtAllIsRefusedByTheRule", [](Inputs &I) { I.Capsule = false; }, Outcome::Refused},
    // No digest is no match, even against an all-zero expected digest.
    {"AllZeroExpectedWithoutASignature",
     [](Inputs &I) {
       I.ExpectedDigest = Inputs::Expected::AllZero;
       I.SignedWith = "";
     },
     Outcome::Refused},
    {"AllZeroExpectedWithAnotherKey",
     [](Inputs &I) {
       I.ExpectedDigest = Inputs::Expected::AllZero;
       I.SignedWith = "other key";
     },
     Outcome::Refused},
    {"AllZeroExpectedWithoutAService",
     [](Inputs &I) {
       I.ExpectedDigest = Inputs::Expected::AllZero;
       I.Service = false;
     },
     Outcome::Refused},
    {"AllZeroExpectedWithAServiceError",
     [](Inputs &I) {
       I.ExpectedDigest = Inputs::Expected::AllZero;
       I.SignedWith = "other key";
       I.ServiceStatus = EFI_DEVICE_ERROR;
     },
     Outcome::Refused},
    // A service that answers success for a signature it could not decode writes a zero digest:
    // only the image binding tells it from a signed image.
    {"AllZeroExpectedFromAServiceClaimingSuccess",
     [](Inputs &I) {
       I.ExpectedDigest = Inputs::Expected::AllZero;
       I.SignedWith = "other key";
       I.ServiceStatus = EFI_SUCCESS;
     },
     Outcome::Refused, Outcome::Accepted},
    // A genuine signature grafted onto other image bytes.
    {"GraftedSignatureOnTamperedImageBytes",
     [](Inputs &I) {
       I.SignedImage = ImageLayout{};
       I.SignedImage->Info = I.Record;
       I.SignedImage->Seed = 9;
     },
     Outcome::Refused, Outcome::Accepted},
    {"GraftedSignatureOnAForgedVersion",
     [](Inputs &I) {
       // The signed image is version 51, which the roll-back rule refuses; the record says 53.
       I.SignedImage = ImageLayout{};
       I.SignedImage->Info = ImageInfo{'5', '1', 'W', 0x3};
     },
     Outcome::Refused, Outcome::Accepted},
    {"GraftedSignatureOnForgedFlags",
     [](Inputs &I) {
       // The signed image lacks a required flag; the record claims it.
       I.RequiredFlags = 0x3;
       I.SignedImage = ImageLayout{};
       I.SignedImage->Info = ImageInfo{'5', '3', 'W', 0x1};
     },
     Outcome::Refused, Outcome::Accepted},
    {"GraftedSignatureWithoutARequiredComparison",
     [](Inputs &I) {
       I.SignedImage = ImageLayout{};
       I.SignedImage->Seed = 9;
       NotCompared(I);
     },
     Outcome::Accepted},
    {"PackageCapsuleBindsTheBiosRegion", [](Inputs &I) { I.Package = true; }, Outcome::Accepted},
    // The file a firmware-file-system reader takes is the one judged: a genuine signed file it
    // steps over leaves the forged one after it, whose bytes the signature does not cover.
    {"DeletedGenuineFileBeforeAForgedOne",
     [](Inputs &I) { I.Shape = [](CapsuleLayout &L) { GenuineInStateThenForged(L, kStateValid | kStateDeleted); }; },
     Outcome::Refused, Outcome::Accepted},
    {"UnderConstructionGenuineFileBeforeAForgedOne",
     [](Inputs &I) {
       I.Shape = [](CapsuleLayout &L) { GenuineInStateThenForged(L, kStateHeaderConstruction | kStateHeaderValid); };
     },
     Outcome::Refused, Outcome::Accepted},
    // Stepped over by its header alone, the walk reads the genuine image's bytes as files and
    // finds none: no image, no record, and the roll-back rule refuses.
    {"HeaderInvalidGenuineFileBeforeAForgedOne",
     [](Inputs &I) {
       I.Shape = [](CapsuleLayout &L) {
         GenuineInStateThenForged(L, kStateValid | kStateHeaderInvalid);
         ImageFile(L).Image.ZeroFill = true;
       };
     },
     Outcome::Refused},
    // A pad file with the large-file attribute would hide the forged file that follows from a
    // walk that honours the attribute; an FFS2 reader takes the forged one.
    {"LargeFileInFfs2BeforeAForgedOne",
     [](Inputs &I) {
       I.Shape = [](CapsuleLayout &L) {
         FileLayout Forged = AnotherImageFile(L);
         ImageFile(L).Signed = true;
         FileLayout Pad;
         Pad.What = FileLayout::Kind::Pad;
         Pad.Large = true;
         Pad.SmallSize = 32;
         Pad.Size = static_cast<uint32_t>(32 + ((24 + Forged.Image.Size + 7) & ~uint64_t{7}));
         L.Volume.Files.insert(L.Volume.Files.begin(), {Pad, Forged});
         L.Volume.FileSystem = kFfs2FileSystemGuid;
       };
     },
     Outcome::Refused},
    // Nothing ambiguous is approved, bound or not.
    {"TwoCapsuleHobsTheOtherBefore", [](Inputs &I) { I.SecondCapsule = Inputs::Second::Before; }, Outcome::Refused},
    {"TwoCapsuleHobsTheOtherAfter", [](Inputs &I) { I.SecondCapsule = Inputs::Second::After; }, Outcome::Refused},
    {"TwoBiosImageFiles",
     [](Inputs &I) { I.Shape = [](CapsuleLayout &L) { L.Volume.Files.push_back(AnotherImageFile(L)); }; }, Outcome::Refused},
    {"TwoPackageHeaders",
     [](Inputs &I) {
       I.Package = true;
       I.Shape = [](CapsuleLayout &L) {
         PackageHeaderLayout Second = PackageHeader(L);
         Second.Offset = 0x1000;
         Second.Entries[0].Image->Seed = 9;
         L.Volume.Files[0].Headers.push_back(Second);
       };
     },
     Outcome::Refused},
    {"TwoBiosEntries",
     [](Inputs &I) {
       I.Package = true;
       I.Shape = [](CapsuleLayout &L) {
         PackageEntryLayout Second = PackageHeader(L).Entries[0];
         Second.Image->Seed = 9;
         PackageHeader(L).Entries.push_back(Second);
       };
     },
     Outcome::Refused},
    // Content beside the image, which no signature covers and an updater may write.
    {"AnEcEntryBesideTheBiosEntry",
     [](Inputs &I) {
       I.Package = true;
       I.Shape = [](CapsuleLayout &L) {
         PackageEntryLayout Ec;
         Ec.Name = "Ec";
         PackageHeader(L).Entries.insert(PackageHeader(L).Entries.begin(), Ec);
       };
     },
     Outcome::Refused, std::nullopt, Outcome::Accepted},
    {"ARawFileBesideTheImage", [](Inputs &I) { I.Shape = [](CapsuleLayout &L) { L.Volume.Files.push_back(RawFile()); }; },
     Outcome::Refused, std::nullopt, Outcome::Accepted},
    {"ASecondVolume",
     [](Inputs &I) {
       I.Shape = [](CapsuleLayout &L) {
         VolumeLayout More;
         More.Files.push_back(RawFile());
         L.MoreVolumes.push_back(More);
       };
     },
     Outcome::Refused, std::nullopt, Outcome::Accepted},
    {"BytesAfterTheVolume", [](Inputs &I) { I.Shape = [](CapsuleLayout &L) { L.Trailing.assign(100, 0); }; },
     Outcome::Refused, std::nullopt, Outcome::Accepted},
    // Pad files and files a reader steps over are no content.
    {"PadAndDeletedFilesAreNoContent",
     [](Inputs &I) {
       I.Shape = [](CapsuleLayout &L) {
         FileLayout Pad;
         Pad.What = FileLayout::Kind::Pad;
         Pad.DataSize = 100;
         FileLayout Deleted = RawFile();
         Deleted.State = kStateValid | kStateDeleted;
         L.Volume.Files.insert(L.Volume.Files.begin(), Pad);
         L.Volume.Files.push_back(Deleted);
       };
     },
     Outcome::Accepted},
    // Which platform state asks for the comparison.
    {"OnlyKindAPresentDoesNotCompare",
     [](Inputs &I) {
       I.B.Present = false;
       I.SignedWith = "other key";
     },
     Outcome::Accepted},
    {"OnlyKindBPresentDoesNotCompare",
     [](Inputs &I) {
       I.A.Present = false;
       I.B.State = 1;
       I.SignedWith = "other key";
     },
     Outcome::Accepted},
    {"NoInstanceOfEitherKindDoesNotCompare",
     [](Inputs &I) {
       I.A.Present = false;
       I.B.Present = false;
       I.SignedWith = "other key";
     },
     Outcome::Accepted},
    // An instance that cannot be asked counts as one that asks: a sibling cannot switch the
    // comparison off by offering no member.
    {"KindAWithoutRefreshAsksForTheComparison",
     [](Inputs &I) {
       I.A.NullRefresh = true;
       I.A.State = 0;
       I.SignedWith = "other key";
     },
     Outcome::Refused},
    {"KindBWithoutGetStateAsksForTheComparison",
     [](Inputs &I) {
       I.A.State = 0;
       I.B.NullGetState = true;
       I.SignedWith = "other key";
     },
     Outcome::Refused},
    {"KindAWithoutRefreshAndNoKindBAsksForTheComparison",
     [](Inputs &I) {
       I.A.NullRefresh = true;
       I.B.Present = false;
       I.SignedWith = "other key";
     },
     Outcome::Refused},
    {"AnInstanceWithANullInterfaceAsksForTheComparison",
     [](Inputs &I) {
       I.A.State = 0;
       I.NullInterfaceInstance = true;
       I.SignedWith = "other key";
     },
     Outcome::Refused},
    {"AnUnaskableInstanceIsStillWaived",
     [](Inputs &I) {
       I.A.NullRefresh = true;
       I.DigestCheckWaived = 1;
       I.SignedWith = "other key";
     },
     Outcome::Accepted},
    {"NeitherKindReportsBit0",
     [](Inputs &I) {
       I.A.State = 0x2;
       I.SignedWith = "other key";
     },
     Outcome::Accepted},
    {"KindBDecidesWhenKindAIsClear",
     [](Inputs &I) {
       I.A.State = 0;
       I.B.State = 1;
       I.SignedWith = "other key";
     },
     Outcome::Refused},
    {"KindBDecidesWhenKindARefreshFails",
     [](Inputs &I) {
       I.A.Refresh = EFI_DEVICE_ERROR;
       I.B.State = 1;
       I.SignedWith = "other key";
     },
     Outcome::Refused},
    {"KindARefreshFailsAndKindBClear",
     [](Inputs &I) {
       I.A.Refresh = EFI_DEVICE_ERROR;
       I.SignedWith = "other key";
     },
     Outcome::Accepted},
    {"KindBRefreshFailureCountsAsNoIndication",
     [](Inputs &I) {
       I.A.State = 0;
       I.B.State = 1;
       I.B.Refresh = EFI_DEVICE_ERROR;
       I.SignedWith = "other key";
     },
     Outcome::Accepted},
};

// GoogleTest finds this by argument type when it prints a parameter, so it has to stay in the
// namespace of Row; without it a failing case shows the raw bytes of the row.
void PrintTo(const Row &R, std::ostream *Out) { *Out << R.Name; }

// ConfigSize must not be negative here: -1 cast to size_t would ask for an enormous vector. Run
// calls this only when the variable is to exist.
std::vector<uint8_t> Config(const Inputs &I) {
  std::vector<uint8_t> C(static_cast<size_t>(I.ConfigSize), 0);
  // A field beyond the end is left out. The 20-byte row holds byte 18 but not byte 46, so its
  // roll-back setting of 1 never reaches the store.
  if (C.size() > 18) C[18] = I.DigestCheckWaived;
  if (C.size() > 46) C[46] = I.RollbackPrevention;
  return C;
}

// Every GetVariable of the policy answers gPolicyReadError, and every read of the config after
// the first gConfigLaterError; other variables are read as stored.
EFI_STATUS gPolicyReadError = EFI_SUCCESS;
EFI_STATUS gConfigLaterError = EFI_SUCCESS;
int gConfigReads = 0;
EFI_GET_VARIABLE gStoredGetVariable = nullptr;
EFI_STATUS EFIAPI GetVariableFailing(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                     VOID *Data) {
  const std::u16string N = Name != nullptr ? std::u16string(Name) : std::u16string();
  if (N == kSecureFlashPolicyName && gPolicyReadError != EFI_SUCCESS) return gPolicyReadError;
  if (N == kSecurityConfigName && gConfigLaterError != EFI_SUCCESS && gConfigReads++ > 0) return gConfigLaterError;
  return gStoredGetVariable(Name, Guid, Attributes, DataSize, Data);
}

class CapsuleAuthenticationTest : public DriverTest {
 protected:
  // Builds the platform of Inputs, starts the driver and calls hook 0x10015 phase 1.
  Outcome Run(const Inputs &I) {
    Platform.Hobs().SetBootMode(I.BootMode);
    std::optional<Digest> SignedDigest;
    if (I.Capsule) {
      std::optional<RsaKey> Key;
      if (!I.SignedWith.empty()) Key = NamedKey(I.SignedWith);
      CapsuleLayout Layout = I.Package ? PackageCapsule(I.Record.value_or(ImageInfo{}), Key)
                                       : BiosFileCapsule(I.Record.value_or(ImageInfo{}), Key);
      if (I.SignedWith.empty()) Layout.Volume.Signature.Ext = SignatureLayout::Extension::None;
      ImageLayout &Image = I.Package ? *PackageHeader(Layout).Entries[0].Image : ImageFile(Layout).Image;
      if (!I.Record) Image.Size = kImageInfoOffset + 25;  // too short for the record
      if (I.SignedImage) Layout.Volume.Signature.SignedDigest = Sha256(BuildImage(*I.SignedImage));
      if (I.Shape) I.Shape(Layout);
      const BuiltCapsule C = BuildCapsule(Layout);
      SignedDigest = I.SignedImage ? Layout.Volume.Signature.SignedDigest : C.ImageDigest;
      if (I.SecondCapsule == Inputs::Second::Before) Platform.Hobs().AddCapsule(C.Bytes);
      // Writable here: the writer below stands for a device or driver changing capsule memory.
      auto *Capsule = const_cast<UINT8 *>(Platform.Hobs().AddCapsule(C.Bytes));
      if (I.SecondCapsule == Inputs::Second::After) Platform.Hobs().AddCapsule(C.Bytes);
      if (I.VersionLowMeanwhile) WatchRecordWriter(Capsule + *C.ImageOffset + kImageInfoOffset + 19, *I.VersionLowMeanwhile);
    }
    SetRunningBuildId(I.BuildId);
    auto &V = Platform.Variables();
    if (I.HddPresent) V.Put(u"CapsuleUpdateDataHDD", EFI_CAPSULE_VENDOR_GUID, 7, {1, 2, 3, 4});
    V.Put(u"CapsuleUpdateData", EFI_CAPSULE_VENDOR_GUID, 7, {5, 6, 7, 8});
    if (I.ConfigSize >= 0) V.Put(u"MorvatSecurityConfig", gSecurityConfigVariableGuid, 7, Config(I));
    auto Policy = [&](Inputs::Expected Expected) {
      std::vector<uint8_t> Full(std::max(I.PolicySize, 40), 0);
      WriteUnaligned32(Full.data(), I.RequiredFlags);
      Full[4] = I.DigestValid;
      if (Expected == Inputs::Expected::TheSigned && SignedDigest) {
        std::memcpy(Full.data() + 5, SignedDigest->data(), 32);
        if (I.ExpectedByteChanged >= 0) Full[5 + I.ExpectedByteChanged] ^= 0x01;
      } else if (Expected == Inputs::Expected::Another) {
        std::memset(Full.data() + 5, 0x42, 32);
      }
      Full.resize(static_cast<size_t>(I.PolicySize));
      return Full;
    };
    if (I.PolicySize >= 0) V.Put(u"MorvatSecureFlashSecurityPolicy", gSecureFlashPolicyVariableGuid, 7, Policy(I.ExpectedDigest));
    if (I.PolicyAfterFirstRead != Inputs::Later::Same) {
      const std::vector<uint8_t> Matching = Policy(Inputs::Expected::TheSigned);
      Platform.VariableReadObservers.push_back([this, Later = I.PolicyAfterFirstRead, Matching](
                                                   const CHAR16 *Name, const EFI_GUID *, EFI_STATUS, const VOID *, UINTN) {
        if (std::u16string(Name) != kSecureFlashPolicyName) return;
        if (Later == Inputs::Later::Vanishes) {
          Platform.Variables().Erase(kSecureFlashPolicyName, gSecureFlashPolicyVariableGuid);
        } else {
          Platform.Variables().Put(kSecureFlashPolicyName, gSecureFlashPolicyVariableGuid, 7, Matching);
        }
      });
    }
    if (I.ConfigAfterFirstRead == Inputs::ConfigLater::Vanishes) {
      Platform.VariableReadObservers.push_back([this](const CHAR16 *Name, const EFI_GUID *, EFI_STATUS, const VOID *, UINTN) {
        if (std::u16string(Name) == kSecurityConfigName) Platform.Variables().Erase(kSecurityConfigName, gSecurityConfigVariableGuid);
      });
    }
    if (I.Service) {
      SignatureServiceConfig S;
      S.PublicKey = NamedKey("update key");
      S.KeyLabel = "update key";
      S.Status = I.ServiceStatus;
      CAPSULE_SIGNATURE_PROTOCOL *Service = InstallCapsuleSignatureService(Platform, S);
      if (I.ServiceWithoutMember) Service->RecoverDigest = nullptr;
    }
    KindA = Install(I.A, gPlatformStateKindAGuid);
    KindB = Install(I.B, gPlatformStateKindBGuid);
    if (I.NullInterfaceInstance) Platform.InstallProtocol(gPlatformStateProtocolGuid, nullptr, "NULL interface");
    gPolicyReadError = I.PolicyReadError;
    gConfigLaterError = I.ConfigAfterFirstRead == Inputs::ConfigLater::Fails ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    gConfigReads = 0;
    if (gPolicyReadError != EFI_SUCCESS || gConfigLaterError != EFI_SUCCESS) {
      gStoredGetVariable = Platform.RuntimeServices()->GetVariable;
      Platform.RuntimeServices()->GetVariable = GetVariableFailing;
    }
    Platform.PublishHobList();
    Platform.StartDriver();
    Platform.Log().Clear();
    try {
      Platform.CallHook(0x10015, 1);
    } catch (const BootEnded &E) {
      EXPECT_EQ(E.Type, EfiResetShutdown);
      return Outcome::Refused;
    }
    const bool Read = !Platform.Log().Ops("variable", "get").empty();
    const auto Gets = Platform.Log().Ops("variable", "get");
    const bool OnlyTheProbe = Gets.size() == 1 && Gets[0].Data["name"] == "CapsuleUpdateDataHDD";
    return Read && OnlyTheProbe ? Outcome::NothingDone : Outcome::Accepted;
  }

  // A writer of the capsule memory at At: Meanwhile from the first read of the config, the
  // byte's own value again from the first read of the policy (before the image is hashed, in a
  // driver that hashes late).
  void WatchRecordWriter(UINT8 *At, UINT8 Meanwhile) {
    const UINT8 Own = *At;
    auto Writes = std::make_shared<int>(0);
    Platform.VariableReadObservers.push_back(
        [At, Meanwhile, Own, Writes](const CHAR16 *Name, const EFI_GUID *, EFI_STATUS, const VOID *, UINTN) {
          const std::u16string N(Name);
          if (N == kSecurityConfigName && *Writes == 0) *At = Meanwhile, ++*Writes;
          if (N == kSecureFlashPolicyName && *Writes == 1) *At = Own, ++*Writes;
        });
  }

  // Returns null for an absent instance, so KindA and KindB may be used only in tests whose Inputs
  // leave that kind present.
  PlatformStateFake *Install(const StateInput &In, const EFI_GUID &Kind) {
    if (!In.Present) return nullptr;
    PlatformStateFake &Fake = InstallPlatformState(Platform, Kind, {In.State});
    Fake.RefreshResult = In.Refresh;
    if (In.NullRefresh) Fake.Interface()->Refresh = nullptr;
    if (In.NullGetState) Fake.Interface()->GetState = nullptr;
    return &Fake;
  }

  int Reads(const char *Name) const {
    int Count = 0;
    for (const TraceEvent &E : Platform.Log().Ops("variable", "get")) Count += E.Data["name"] == Name;
    return Count;
  }

  PlatformStateFake *KindA = nullptr;
  PlatformStateFake *KindB = nullptr;
};

// A row, with the image binding on or off, and the signed-content check on or off.
struct Setting {
  Row R;
  bool Bound;
  bool OnlySigned;
};
void PrintTo(const Setting &S, std::ostream *Out) { *Out << S.R.Name; }

std::vector<Setting> Settings() {
  std::vector<Setting> Out;
  for (const Row &R : kRows) {
    for (bool Bound : {true, false}) {
      Out.push_back({R, Bound, true});
      if (R.WithUnsignedContent) Out.push_back({R, Bound, false});
    }
  }
  return Out;
}

class CapsuleDecisionTest : public CapsuleAuthenticationTest, public ::testing::WithParamInterface<Setting> {};

TEST_P(CapsuleDecisionTest, DecidesAsTheRowSays) {
  const Setting &S = GetParam();
  mSecureFlashBindImage = S.Bound ? TRUE : FALSE;
  mSecureFlashOnlySignedContent = S.OnlySigned ? TRUE : FALSE;
  Inputs I;
  S.R.Change(I);
  const Outcome Expected = !S.OnlySigned ? *S.R.WithUnsignedContent : S.Bound ? S.R.Expect : S.R.WithoutBinding.value_or(S.R.Expect);
  EXPECT_EQ(Run(I), Expected);
  EXPECT_LE(Reads("MorvatSecureFlashSecurityPolicy"), 1) << "the policy is read once";
  EXPECT_LE(Reads("MorvatSecurityConfig"), 1) << "the config is read once";
  if (Expected != Outcome::Refused) {
    EXPECT_TRUE(Platform.Log().Ops("variable", "delete").empty());
    EXPECT_TRUE(Platform.Log().OfKind("screen").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CapsuleDecisionTest, ::testing::ValuesIn(Settings()), [](const auto &Info) {
  return std::string(Info.param.R.Name) + (Info.param.Bound ? "_Bound" : "_Unbound") + (Info.param.OnlySigned ? "" : "_UnsignedContentAllowed");
});

TEST_F(CapsuleAuthenticationTest, KindAReportingBit0LeavesKindBUnasked) {
  Inputs I;
  Run(I);
  EXPECT_EQ(KindA->RefreshCalls, 1u);
  // One call, with the argument 0.
  EXPECT_EQ(KindA->GetStateCalls, std::vector<UINT32>{0});
  EXPECT_EQ(KindB->RefreshCalls, 0u);
  EXPECT_TRUE(KindB->GetStateCalls.empty());
}

TEST_F(CapsuleAuthenticationTest, TheLastInstanceOfAKindIsAsked) {
  // Installed before Run adds its own kind A, which reports 1. If the earlier instance were asked,
  // its call list would not be empty.
  PlatformStateFake *EarlierA = Install({true, EFI_SUCCESS, 0}, gPlatformStateKindAGuid);
  Inputs I;
  Run(I);
  EXPECT_TRUE(EarlierA->GetStateCalls.empty());
  EXPECT_EQ(KindA->GetStateCalls.size(), 1u);
}

TEST_F(CapsuleAuthenticationTest, InstancesAreFoundAfreshOnEveryCall) {
  Platform.AttachDriverGlobals();
  PlatformStateFake *A = Install({true, EFI_SUCCESS, 1}, gPlatformStateKindAGuid);
  Install({true, EFI_SUCCESS, 0}, gPlatformStateKindBGuid);
  const MORVAT_SECURITY_CONFIG Config = {};
  EXPECT_EQ(IsDigestCheckRequired(&Config), TRUE);
  ASSERT_EQ(A->RefreshCalls, 1u);
  // Kind A goes away: the next call must neither ask it nor still count it.
  for (EFI_HANDLE Handle : Platform.Handles().Handles(&gPlatformStateProtocolGuid)) {
    Platform.Handles().Uninstall(Handle, gPlatformStateProtocolGuid, A->Interface());
  }
  EXPECT_EQ(IsDigestCheckRequired(&Config), FALSE);
  EXPECT_EQ(A->RefreshCalls, 1u);
  EXPECT_EQ(A->GetStateCalls.size(), 1u);
}

TEST_F(CapsuleAuthenticationTest, RefusalDeletesShowsWaitsAndShutsDownInThatOrder) {
  Inputs I;
  I.SignedWith = "other key";
  ASSERT_EQ(Run(I), Outcome::Refused);
  std::vector<std::string> Seen;
  uint64_t StallAt = 0, ResetAt = 0;
  for (const TraceEvent &E : Platform.Log().Events()) {
    // Events without an op give an empty string here instead of throwing.
    const std::string Op = E.Data.value("op", "");
    if (E.Kind == "variable" && Op == "delete") {
      Seen.push_back("delete " + E.Data["name"].get<std::string>() + " attributes " + std::to_string(E.Data["attributes"].get<int>()));
    } else if (E.Kind == "variable" && Op == "set") {
      Seen.push_back("set " + E.Data["name"].get<std::string>());
    } else if (E.Kind == "screen") {
      Seen.push_back(Op == "output" ? "show " + E.Data["text"].get<std::string>() : Op);
    } else if (E.Kind == "time" && Op == "stall") {
      Seen.push_back("stall " + std::to_string(E.Data["us"].get<uint64_t>()));
      StallAt = E.TimeUs;
    } else if (E.Kind == "reset") {
      Seen.push_back("reset " + std::to_string(E.Data["type"].get<int>()));
      ResetAt = E.TimeUs;
    }
  }
  // Deleted with attributes 0, which a variable store accepts whatever they were stored with.
  const std::vector<std::string> Expected = {"delete CapsuleUpdateData attributes 0",
                                             "delete CapsuleUpdateDataHDD attributes 0",
                                             "clear",
                                             "show Secure Flash Authentication failed!",
                                             "stall 5000000",
                                             "reset 2"};
  // CapsuleUpdateDataHDD is not stored in this run, since its presence would have kept the handler
  // from acting, yet its deletion is still requested and logged. Reset type 2 is EfiResetShutdown.
  EXPECT_EQ(Seen, Expected);
  // The stall is logged at its start, so the gap to the reset is the whole five seconds the
  // message stays on the screen.
  EXPECT_EQ(ResetAt - StallAt, 5000000u);
  EXPECT_EQ(Platform.Variables().Find(u"CapsuleUpdateData", EFI_CAPSULE_VENDOR_GUID), nullptr);
  // Only the two capsule variables go; the configuration and the policy have to survive a refusal.
  EXPECT_NE(Platform.Variables().Find(u"MorvatSecurityConfig", gSecurityConfigVariableGuid), nullptr);
  EXPECT_NE(Platform.Variables().Find(u"MorvatSecureFlashSecurityPolicy", gSecureFlashPolicyVariableGuid), nullptr);
}

TEST_F(CapsuleAuthenticationTest, NotAFlashUpdateBootReturnsTheProbeStatus) {
  Inputs I;
  I.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Run(I);
  Platform.AttachDriverGlobals();
  // On another boot mode the caller gets the status of the CapsuleUpdateDataHDD read: not found
  // while it is absent, success once it is stored.
  EXPECT_EQ(SecureFlashAuthenticate(0x10015, 1, nullptr, 0), EFI_NOT_FOUND);
  Platform.Variables().Put(u"CapsuleUpdateDataHDD", EFI_CAPSULE_VENDOR_GUID, 7, {1});
  EXPECT_EQ(SecureFlashAuthenticate(0x10015, 1, nullptr, 0), EFI_SUCCESS);
}

}  // namespace
}  // namespace sim::testing
