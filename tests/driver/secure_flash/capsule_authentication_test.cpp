// The capsule authentication as one decision table over its inputs: boot mode,
// CapsuleUpdateDataHDD, MorvatSecurityConfig and its two fields, the running build and the
// capsule's record, the policy variable (its size, fields, read errors and what a second read
// would have said), the platform state instances and their answers and members, the signature
// service and what the signature covers. Each row ends accepted (the hook returns), refused
// (shutdown) or with nothing done, once with the image binding (SECURE_FLASH_BIND_IMAGE) and
// once without; then the refusal sequence itself, in order and in simulated time.
#include <cstring>
#include <functional>

#include "host/capsule/capsule_builder.h"
#include "core/platform_variables.h"
#include "sim/scenario/capsule_scenario.h"
#include "sim/siblings/capsule_signature_service.h"
#include "sim/siblings/named_keys.h"
#include "platform_state.h"
#include "sim/siblings/platform_state_fake.h"
#include "secure_flash/bind_image.h"
#include "secure_flash/capsule_authentication.h"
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

// The defaults pass every test: capsule version 53 is newer than the running 52, image flags 0x3
// contain the required 0x1, kind A asks for the comparison, and the signature and the expected
// digest agree. A row changes only what it is about, so a different outcome comes from that
// change.
struct Inputs {
  UINT32 BootMode = BOOT_ON_FLASH_UPDATE;
  bool HddPresent = false;
  int ConfigSize = 139;  // -1: absent
  UINT8 RollbackPrevention = 1;
  UINT8 DigestCheckWaived = 0;
  // The last three characters are what the roll-back rule weighs: 5, 2 and W here, against the 5,
  // 3 and W of the capsule's record.
  std::string BuildId = "K4MZA52W";
  bool Capsule = true;
  std::optional<ImageInfo> Record = ImageInfo{'5', '3', 'W', 0x3};  // none: an image too short for one
  std::string SignedWith = "update key";  // "": the volume carries no signature block
  // A genuine signature of this image grafted onto the capsule's own image bytes.
  std::optional<ImageLayout> SignedImage;
  bool Service = true;
  bool ServiceWithoutMember = false;
  std::optional<EFI_STATUS> ServiceStatus;  // default: the fake's (success only when it decodes)
  int PolicySize = 40;  // -1: absent
  EFI_STATUS PolicyReadError = EFI_SUCCESS;  // an error: every read of the policy answers it
  // Run builds this from a read observer that changes the store once the policy has been read, so
  // the driver's first read still gets the original bytes.
  enum class Later { Same, Vanishes, Matches } PolicyAfterFirstRead = Later::Same;
  UINT32 RequiredFlags = 0x1;
  UINT8 DigestValid = 1;
  // The expected digest: the one the capsule's signature carries, another, or all zero.
  enum class Expected { TheSigned, Another, AllZero } ExpectedDigest = Expected::TheSigned;
  StateInput A{true, EFI_SUCCESS, 1};
  StateInput B{true, EFI_SUCCESS, 0};
};

// Accepted and NothingDone both return from the hook without a reset; Run tells them apart by
// which variables were read.
enum class Outcome { Accepted, Refused, NothingDone };

// Change edits a fresh default Inputs. Name becomes part of a GoogleTest name, so it has to be
// unique and made of letters and digits.
struct Row {
  const char *Name;
  std::function<void(Inputs &)> Change;
  Outcome Expect;
  std::optional<Outcome> WithoutBinding;  // when the build without SECURE_FLASH_BIND_IMAGE differs
};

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
    {"SecurityConfigShortReadsAsZero", [](Inputs &I) { I.ConfigSize = 20; }, Outcome::Accepted},
    {"EqualVersionIsNotNewer", [](Inputs &I) { I.Record->VersionLow = '2'; }, Outcome::Refused},
    {"OlderVersionRefused", [](Inputs &I) { I.Record->VersionLow = '1'; }, Outcome::Refused},
    {"LetterDigitCountsAsNewer",
     [](Inputs &I) {
       // Characters compare by their code: 'A' (0x41) lies above '9' (0x39), so 5A is newer than
       // the running 59.
       I.BuildId = "K4MZA59W";
       I.Record->VersionLow = 'A';
     },
     Outcome::Accepted},
    {"LetterFirstCharacterCountsAsNewer",
     [](Inputs &I) {
       // From 99 to A0 the second character falls from '9' to '0', so the row passes only if the
       // first character outweighs it.
       I.BuildId = "K4MZA99W";
       I.Record->VersionHigh = 'A';
       I.Record->VersionLow = '0';
     },
     Outcome::Accepted},
    {"DigitsBelowLettersRefused",
     [](Inputs &I) {
       // The mirror case: 99 against a running A0. The higher second character must not rescue a
       // lower first one.
       I.BuildId = "K4MZAA0W";
       I.Record->VersionHigh = '9';
       I.Record->VersionLow = '9';
     },
     Outcome::Refused},
    {"RunningBuildNotWNeverRefusesOnVersion",
     [](Inputs &I) {
       // Version 50 is older than 52 and would be refused between two W builds; the P of the
       // running build alone takes the rule away.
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
       // With the default of 1 and the next row's 0, this shows that the rule is on for the value
       // 1 and not for just any nonzero value.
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
    // The flags test.
    {"RequiredFlagsZeroPass", [](Inputs &I) { I.RequiredFlags = 0; }, Outcome::Accepted},
    {"RequiredFlagMissing",
     [](Inputs &I) {
       // The image has bit 0 but not bit 1: 0x3 & 0x1 is 0x1, not the required 0x3.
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
       // The roll-back rule is off so that it cannot cause the refusal. A policy that requires no
       // flags still needs a record to test them on.
       I.Record.reset();
       I.RollbackPrevention = 0;
       I.RequiredFlags = 0;
     },
     Outcome::Refused},
    {"NoRecordWithoutPolicyOrRuleOrComparison",
     [](Inputs &I) {
       // Nothing is left that needs the record: the rule is off, an absent policy requires no
       // flags and no comparison is asked for.
       I.Record.reset();
       I.RollbackPrevention = 0;
       I.PolicySize = -1;
       NotCompared(I);
     },
     Outcome::Accepted},
    // How the policy reads, with the comparison asked for and not.
    {"PolicyAbsentRequiresNoFlags",
     [](Inputs &I) {
       // An image without flags and a signature by another key both pass, because neither test has
       // anything to hold them to. The roll-back rule still applies and 53 passes it.
       I.PolicySize = -1;
       I.Record->ImageFlags = 0;
       I.SignedWith = "other key";
       NotCompared(I);
     },
     Outcome::Accepted},
    {"PolicyAbsentRefusesARequiredComparison", [](Inputs &I) { I.PolicySize = -1; }, Outcome::Refused},
    {"Policy41BytesRefusesTheFlagsTest",
     [](Inputs &I) {
       // One byte more than the 40 of a whole policy. The comparison is switched off so that the
       // refusal can only come from the flags test.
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
       // Five bytes still hold the whole flags field, and it asks for nothing, so the refusal
       // comes from the policy's size and not from a missing flag.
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
       // The first read gives a digest of 0x42 bytes, a later one would give the signed digest.
       // Code that read the policy again for the comparison would accept this capsule.
       I.PolicyAfterFirstRead = Inputs::Later::Matches;
       I.ExpectedDigest = Inputs::Expected::Another;
     },
     Outcome::Refused},
    // The digest comparison.
    {"SignedWithAnotherKey", [](Inputs &I) { I.SignedWith = "other key"; }, Outcome::Refused},
    {"ExpectedDigestDiffers", [](Inputs &I) { I.ExpectedDigest = Inputs::Expected::Another; }, Outcome::Refused},
    {"ExpectedDigestNotValid", [](Inputs &I) { I.DigestValid = 0; }, Outcome::Refused},
    {"DigestCheckWaived",
     [](Inputs &I) {
       // The signature would fail the comparison that kind A asks for, so acceptance shows that
       // the waiver takes effect before the digests count.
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
       // A digest buffer left at zero would equal this expected digest. The row holds only if a
       // missing digest is known as missing and not compared as 32 zero bytes.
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
       // The status is forced, so the service reports a device error whatever it makes of the
       // signature; a digest from a failed call must not count.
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
       // The signed image has the same version and flags as the capsule's own and differs in its
       // seeded bytes. The policy expects the signed digest, so signature and policy agree, and
       // only a digest taken over the capsule's real image shows the difference.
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
       // The binding belongs to the comparison: when no platform state asks for one, the graft
       // passes even in the build with SECURE_FLASH_BIND_IMAGE.
       I.SignedImage = ImageLayout{};
       I.SignedImage->Seed = 9;
       NotCompared(I);
     },
     Outcome::Accepted},
    {"PackageCapsuleBindsTheBiosRegion", [](Inputs &) {}, Outcome::Accepted},
    // Which platform state asks for the comparison.
    {"OnlyKindAPresentDoesNotCompare",
     [](Inputs &I) {
       // Kind A still reports bit 0, yet the other key's signature passes: an instance of both
       // kinds has to be there before either can ask for the comparison.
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
    {"KindAWithoutRefreshCountsAsAbsent",
     [](Inputs &I) {
       // Kind A would report bit 0, but without its refresh member it is treated as in
       // OnlyKindBPresentDoesNotCompare, and no comparison takes place.
       I.A.NullRefresh = true;
       I.SignedWith = "other key";
     },
     Outcome::Accepted},
    {"KindBWithoutGetStateCountsAsAbsent",
     [](Inputs &I) {
       // Kind A is cleared so that only kind B could ask for the comparison; its missing member
       // keeps it from doing so.
       I.A.State = 0;
       I.B.State = 1;
       I.B.NullGetState = true;
       I.SignedWith = "other key";
     },
     Outcome::Accepted},
    {"NeitherKindReportsBit0",
     [](Inputs &I) {
       // Bit 1 is set and bit 0 clear, so a test for any nonzero state would wrongly ask for the
       // comparison.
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
       // A failed refresh is not the same as an absent instance: kind A still counts as present,
       // its state of 1 is passed over, and kind B gets to decide.
       I.A.Refresh = EFI_DEVICE_ERROR;
       I.B.State = 1;
       I.SignedWith = "other key";
     },
     Outcome::Refused},
    {"KindARefreshFailsAndKindBClear",
     [](Inputs &I) {
       // Kind A's state is still 1 from the defaults. Were it used despite the failed refresh, the
       // other key's signature would be refused.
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

// Every GetVariable of the policy answers this error; other variables are read as stored.
EFI_STATUS gPolicyReadError = EFI_SUCCESS;
// The entry that was in the table before the replacement. Both values are globals because a plain
// function pointer cannot carry captured state.
EFI_GET_VARIABLE gStoredGetVariable = nullptr;
// Matches the policy by name alone and returns without touching DataSize or Data. A null name goes
// on to the stored function like any other request.
EFI_STATUS EFIAPI GetVariableFailingThePolicy(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                             UINTN *DataSize, VOID *Data) {
  if (Name != nullptr && std::u16string(Name) == kSecureFlashPolicyName) return gPolicyReadError;
  return gStoredGetVariable(Name, Guid, Attributes, DataSize, Data);
}

class CapsuleAuthenticationTest : public DriverTest {
 protected:
  // Builds the platform of Inputs, starts the driver and calls hook 0x10015 phase 1.
  Outcome Run(const Inputs &I) {
    // Boot mode and capsule travel in the HOB list, so both are set before PublishHobList and the
    // driver's start.
    Platform.Hobs().SetBootMode(I.BootMode);
    std::optional<Digest> SignedDigest;
    if (I.Capsule) {
      std::optional<RsaKey> Key;
      if (!I.SignedWith.empty()) Key = NamedKey(I.SignedWith);
      CapsuleLayout Layout = Package ? PackageCapsule(I.Record.value_or(ImageInfo{}), Key)
                                     : BiosFileCapsule(I.Record.value_or(ImageInfo{}), Key);
      if (I.SignedWith.empty()) Layout.Volume.Signature.Ext = SignatureLayout::Extension::None;
      // A reference into Layout, so that the change of size below reaches BuildCapsule. In a
      // package the BIOS image is the second entry of the first header.
      ImageLayout &Image = Package ? *Layout.Volume.Files[0].Headers[0].Entries[1].Image : Layout.Volume.Files[0].Image;
      if (!I.Record) Image.Size = kImageInfoOffset + 25;  // too short for the record
      // Replaces the digest that gets signed but leaves the image in the capsule as it is, which
      // is what makes the signature a graft.
      if (I.SignedImage) Layout.Volume.Signature.SignedDigest = Sha256(BuildImage(*I.SignedImage));
      const BuiltCapsule C = BuildCapsule(Layout);
      // The policy is built from the digest the signature carries. For a graft this is the foreign
      // image's digest, so the plain comparison succeeds and the binding is left to decide.
      SignedDigest = I.SignedImage ? Layout.Volume.Signature.SignedDigest : C.ImageDigest;
      Platform.Hobs().AddCapsule(C.Bytes);
    }
    SetRunningBuildId(I.BuildId);
    auto &V = Platform.Variables();
    if (I.HddPresent) V.Put(u"CapsuleUpdateDataHDD", EFI_CAPSULE_VENDOR_GUID, 7, {1, 2, 3, 4});
    // Present in every run, so that a refusal has a stored variable to delete.
    V.Put(u"CapsuleUpdateData", EFI_CAPSULE_VENDOR_GUID, 7, {5, 6, 7, 8});
    if (I.ConfigSize >= 0) V.Put(u"MorvatSecurityConfig", gSecurityConfigVariableGuid, 7, Config(I));
    // Lays out the policy as flags in bytes 0 to 3, the valid mark in byte 4 and the digest in
    // bytes 5 to 36. AllZero, or TheSigned without a capsule, leaves the digest at zero.
    auto Policy = [&](Inputs::Expected Expected) {
      // At least 40 bytes, whatever size the row asks for, so that the writes at fixed offsets
      // stay inside the vector; the resize at the end cuts it to size.
      std::vector<uint8_t> Full(std::max(I.PolicySize, 40), 0);
      WriteUnaligned32(Full.data(), I.RequiredFlags);
      Full[4] = I.DigestValid;
      if (Expected == Inputs::Expected::TheSigned && SignedDigest) {
        std::memcpy(Full.data() + 5, SignedDigest->data(), 32);
      } else if (Expected == Inputs::Expected::Another) {
        std::memset(Full.data() + 5, 0x42, 32);
      }
      // The digest ends at 5 + 32 = 37 bytes: a size of 36 loses its last byte, 37 keeps it whole,
      // and 4096 adds zeros behind it.
      Full.resize(static_cast<size_t>(I.PolicySize));
      return Full;
    };
    if (I.PolicySize >= 0) V.Put(u"MorvatSecureFlashSecurityPolicy", gSecureFlashPolicyVariableGuid, 7, Policy(I.ExpectedDigest));
    if (I.PolicyAfterFirstRead != Inputs::Later::Same) {
      // Built for either kind of later change, so a row that sets one must keep PolicySize at zero
      // or more.
      const std::vector<uint8_t> Matching = Policy(Inputs::Expected::TheSigned);
      // The observer outlives this block, so it holds its own copies of Later and Matching.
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
    if (I.Service) {
      SignatureServiceConfig S;
      S.PublicKey = NamedKey("update key");
      S.KeyLabel = "update key";
      S.Status = I.ServiceStatus;
      CAPSULE_SIGNATURE_PROTOCOL *Service = InstallCapsuleSignatureService(Platform, S);
      // The member is cleared after the installation, so the driver still finds the service and
      // has to notice the null itself.
      if (I.ServiceWithoutMember) Service->RecoverDigest = nullptr;
    }
    KindA = Install(I.A, gPlatformStateKindAGuid);
    KindB = Install(I.B, gPlatformStateKindBGuid);
    if (I.PolicyReadError != EFI_SUCCESS) {
      gPolicyReadError = I.PolicyReadError;
      // Saved before the entry is replaced: the replacement passes every other variable on through
      // this pointer.
      gStoredGetVariable = Platform.RuntimeServices()->GetVariable;
      Platform.RuntimeServices()->GetVariable = GetVariableFailingThePolicy;
    }
    Platform.PublishHobList();
    Platform.StartDriver();
    // Drops what the driver's start logged, so that the outcome and PolicyReads rest on the hook's
    // own reads.
    Platform.Log().Clear();
    try {
      Platform.CallHook(0x10015, 1);
    } catch (const BootEnded &E) {
      // The end of a boot surfaces as an exception from the hook. Any other kind of reset still
      // counts as Refused but fails the test here.
      EXPECT_EQ(E.Type, EfiResetShutdown);
      return Outcome::Refused;
    }
    const bool Read = !Platform.Log().Ops("variable", "get").empty();
    const auto Gets = Platform.Log().Ops("variable", "get");
    // A handler that decides not to act has read CapsuleUpdateDataHDD and nothing else; one more
    // variable read means that it went on to the tests.
    const bool OnlyTheProbe = Gets.size() == 1 && Gets[0].Data["name"] == "CapsuleUpdateDataHDD";
    return Read && OnlyTheProbe ? Outcome::NothingDone : Outcome::Accepted;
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

  int PolicyReads() const {
    int Reads = 0;
    for (const TraceEvent &E : Platform.Log().Ops("variable", "get")) Reads += E.Data["name"] == "MorvatSecureFlashSecurityPolicy";
    return Reads;
  }

  // Run reads this when it builds the capsule, so a test sets it beforehand.
  bool Package = false;  // the image as the "Bios" entry of a flash package
  PlatformStateFake *KindA = nullptr;
  PlatformStateFake *KindB = nullptr;
};

class CapsuleDecisionTest : public CapsuleAuthenticationTest,
                            public ::testing::WithParamInterface<std::tuple<Row, bool>> {};

TEST_P(CapsuleDecisionTest, DecidesAsTheRowSays) {
  const auto &[R, Bound] = GetParam();
  mSecureFlashBindImage = Bound ? TRUE : FALSE;
  // The package form is chosen by the row's name. Renaming the row without this string would leave
  // it testing the plain file capsule, and it would still pass.
  Package = std::string(R.Name) == "PackageCapsuleBindsTheBiosRegion";
  Inputs I;
  R.Change(I);
  const Outcome Expected = Bound ? R.Expect : R.WithoutBinding.value_or(R.Expect);
  EXPECT_EQ(Run(I), Expected);
  // At most one and not exactly one, because a boot on which the handler does nothing never gets
  // to the policy.
  EXPECT_LE(PolicyReads(), 1) << "the policy is read once";
  if (Expected != Outcome::Refused) {
    EXPECT_TRUE(Platform.Log().Ops("variable", "delete").empty());
    EXPECT_TRUE(Platform.Log().OfKind("screen").empty());
  }
}

// Each row runs twice, with the binding and without, and the suffix of the test name tells which.
INSTANTIATE_TEST_SUITE_P(Rows, CapsuleDecisionTest, ::testing::Combine(::testing::ValuesIn(kRows), ::testing::Bool()),
                         [](const auto &Info) {
                           return std::string(std::get<0>(Info.param).Name) +
                                  (std::get<1>(Info.param) ? "_Bound" : "_Unbound");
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
  // All zero, so the digest check is not waived and the answer depends on the platform state
  // alone.
  Platform.Variables().Put(u"MorvatSecurityConfig", gSecurityConfigVariableGuid, 7, std::vector<uint8_t>(139, 0));
  PlatformStateFake *A = Install({true, EFI_SUCCESS, 1}, gPlatformStateKindAGuid);
  Install({true, EFI_SUCCESS, 0}, gPlatformStateKindBGuid);
  EXPECT_EQ(IsDigestCheckRequired(), TRUE);
  ASSERT_EQ(A->RefreshCalls, 1u);
  // Kind A goes away: the next call must neither ask it nor still count it.
  for (EFI_HANDLE Handle : Platform.Handles().Handles(&gPlatformStateProtocolGuid)) {
    Platform.Handles().Uninstall(Handle, gPlatformStateProtocolGuid, A->Interface());
  }
  // Kind B reports 0, so only an instance kept from the first call could make this TRUE. The
  // unchanged counters below show that kind A was not even asked.
  EXPECT_EQ(IsDigestCheckRequired(), FALSE);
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
