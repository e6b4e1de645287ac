// The capsule authentication as one decision table over its inputs: boot mode,
// CapsuleUpdateDataHDD, MorvatSecurityConfig and its two fields, the running build and the
// capsule's record, the policy variable and its fields, the platform state instances and their
// answers, the signature. Each row ends accepted (the hook returns), refused (shutdown) or with
// nothing done; then the refusal sequence itself, in order and in simulated time.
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
#include "secure_flash/secure_flash.h"
#include "tests/support/driver_test.h"
#include "uefi/hob.h"

namespace sim::testing {
namespace {

using namespace mkcapsule;

struct StateInput {
  bool Present = true;
  EFI_STATUS Refresh = EFI_SUCCESS;
  UINT64 State = 0;
};

struct Inputs {
  UINT32 BootMode = BOOT_ON_FLASH_UPDATE;
  bool HddPresent = false;
  int ConfigSize = 139;  // -1: absent
  UINT8 RollbackPrevention = 1;
  UINT8 DigestCheckWaived = 0;
  std::string BuildId = "K4MZA52W";
  bool Capsule = true;
  std::optional<ImageInfo> Record = ImageInfo{'5', '3', 'W', 0x3};  // none: an image too short for one
  std::string SignedWith = "update key";
  bool Service = true;
  int PolicySize = 40;  // -1: absent
  UINT32 RequiredFlags = 0x1;
  UINT8 DigestValid = 1;
  enum class Expected { TheCapsules, Another, AllZero } ExpectedDigest = Expected::TheCapsules;
  StateInput A{true, EFI_SUCCESS, 1};
  StateInput B{true, EFI_SUCCESS, 0};
};

enum class Outcome { Accepted, Refused, NothingDone };

struct Row {
  const char *Name;
  std::function<void(Inputs &)> Change;
  Outcome Expect;
};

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
    {"NoRecordWithoutPolicyOrRule",
     [](Inputs &I) {
       I.Record.reset();
       I.RollbackPrevention = 0;
       I.PolicySize = -1;
     },
     Outcome::Accepted},
    {"PolicyAbsentSkipsFlagsAndDigest",
     [](Inputs &I) {
       I.PolicySize = -1;
       I.Record->ImageFlags = 0;
       I.RequiredFlags = 0x3;
       I.SignedWith = "other key";
     },
     Outcome::Accepted},
    {"Policy41BytesCountsAsAbsent",
     [](Inputs &I) {
       I.PolicySize = 41;
       I.Record->ImageFlags = 0;
       I.RequiredFlags = 0x3;
       I.SignedWith = "other key";
     },
     Outcome::Accepted},
    {"PolicyShortHasNoValidDigest", [](Inputs &I) { I.PolicySize = 4; }, Outcome::Refused},
    // The digest comparison.
    {"SignedWithAnotherKey", [](Inputs &I) { I.SignedWith = "other key"; }, Outcome::Refused},
    {"ExpectedDigestDiffers", [](Inputs &I) { I.ExpectedDigest = Inputs::Expected::Another; }, Outcome::Refused},
    {"ExpectedDigestNotValid", [](Inputs &I) { I.DigestValid = 0; }, Outcome::Refused},
    {"DigestCheckWaived",
     [](Inputs &I) {
       I.DigestCheckWaived = 1;
       I.SignedWith = "other key";
     },
     Outcome::Accepted},
    {"NoSignatureServiceLeavesAZeroDigest", [](Inputs &I) { I.Service = false; }, Outcome::Refused},
    {"NoSignatureServiceAndAnAllZeroExpectedDigest",
     [](Inputs &I) {
       I.Service = false;
       I.ExpectedDigest = Inputs::Expected::AllZero;
     },
     Outcome::Accepted},
    {"NoCapsuleAtAllIsRefusedByTheRule", [](Inputs &I) { I.Capsule = false; }, Outcome::Refused},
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

void PrintTo(const Row &R, std::ostream *Out) { *Out << R.Name; }

std::vector<uint8_t> Config(const Inputs &I) {
  std::vector<uint8_t> C(static_cast<size_t>(I.ConfigSize), 0);
  if (C.size() > 18) C[18] = I.DigestCheckWaived;
  if (C.size() > 46) C[46] = I.RollbackPrevention;
  return C;
}

class CapsuleAuthenticationTest : public DriverTest {
 protected:
  // Builds the platform of Inputs, starts the driver and calls hook 0x10015 phase 1.
  Outcome Run(const Inputs &I) {
    Platform.Hobs().SetBootMode(I.BootMode);
    std::optional<Digest> CapsuleDigest;
    if (I.Capsule) {
      CapsuleLayout Layout = BiosFileCapsule(I.Record.value_or(ImageInfo{}), NamedKey(I.SignedWith));
      if (!I.Record) Layout.Volume.Files[0].Image.Size = kImageInfoOffset + 25;  // too short for the record
      const BuiltCapsule C = BuildCapsule(Layout);
      CapsuleDigest = C.ImageDigest;
      Platform.Hobs().AddCapsule(C.Bytes);
    }
    SetRunningBuildId(I.BuildId);
    auto &V = Platform.Variables();
    if (I.HddPresent) V.Put(u"CapsuleUpdateDataHDD", EFI_CAPSULE_VENDOR_GUID, 7, {1, 2, 3, 4});
    V.Put(u"CapsuleUpdateData", EFI_CAPSULE_VENDOR_GUID, 7, {5, 6, 7, 8});
    if (I.ConfigSize >= 0) V.Put(u"MorvatSecurityConfig", gSecurityConfigVariableGuid, 7, Config(I));
    if (I.PolicySize >= 0) {
      std::vector<uint8_t> P(static_cast<size_t>(I.PolicySize), 0);
      std::vector<uint8_t> Full(40, 0);
      WriteUnaligned32(Full.data(), I.RequiredFlags);
      Full[4] = I.DigestValid;
      if (I.ExpectedDigest == Inputs::Expected::TheCapsules && CapsuleDigest) {
        std::memcpy(Full.data() + 5, CapsuleDigest->data(), 32);
      } else if (I.ExpectedDigest == Inputs::Expected::Another) {
        std::memset(Full.data() + 5, 0x42, 32);
      }
      for (size_t B = 0; B < P.size(); ++B) P[B] = B < Full.size() ? Full[B] : 0;
      V.Put(u"MorvatSecureFlashSecurityPolicy", gSecureFlashPolicyVariableGuid, 7, P);
    }
    if (I.Service) {
      SignatureServiceConfig S;
      S.PublicKey = NamedKey("update key");
      S.KeyLabel = "update key";
      InstallCapsuleSignatureService(Platform, S);
    }
    KindA = Install(I.A, gPlatformStateKindAGuid);
    KindB = Install(I.B, gPlatformStateKindBGuid);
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

  PlatformStateFake *Install(const StateInput &In, const EFI_GUID &Kind) {
    if (!In.Present) return nullptr;
    PlatformStateFake &Fake = InstallPlatformState(Platform, Kind, {In.State});
    Fake.RefreshResult = In.Refresh;
    return &Fake;
  }

  PlatformStateFake *KindA = nullptr;
  PlatformStateFake *KindB = nullptr;
};

class CapsuleDecisionTest : public CapsuleAuthenticationTest, public ::testing::WithParamInterface<Row> {};

TEST_P(CapsuleDecisionTest, DecidesAsTheRowSays) {
  Inputs I;
  GetParam().Change(I);
  EXPECT_EQ(Run(I), GetParam().Expect);
  if (GetParam().Expect != Outcome::Refused) {
    EXPECT_TRUE(Platform.Log().Ops("variable", "delete").empty());
    EXPECT_TRUE(Platform.Log().OfKind("screen").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CapsuleDecisionTest, ::testing::ValuesIn(kRows),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(CapsuleAuthenticationTest, KindAReportingBit0LeavesKindBUnasked) {
  Inputs I;
  Run(I);
  EXPECT_EQ(KindA->RefreshCalls, 1u);
  EXPECT_EQ(KindA->GetStateCalls, std::vector<UINT32>{0});
  EXPECT_EQ(KindB->RefreshCalls, 0u);
  EXPECT_TRUE(KindB->GetStateCalls.empty());
}

TEST_F(CapsuleAuthenticationTest, TheLastInstanceOfAKindIsAsked) {
  PlatformStateFake *EarlierA = Install({true, EFI_SUCCESS, 0}, gPlatformStateKindAGuid);
  Inputs I;
  Run(I);
  EXPECT_TRUE(EarlierA->GetStateCalls.empty());
  EXPECT_EQ(KindA->GetStateCalls.size(), 1u);
}

TEST_F(CapsuleAuthenticationTest, InstancesAreFoundAfreshOnEveryCall) {
  Platform.AttachDriverGlobals();
  Platform.Variables().Put(u"MorvatSecurityConfig", gSecurityConfigVariableGuid, 7, std::vector<uint8_t>(139, 0));
  PlatformStateFake *A = Install({true, EFI_SUCCESS, 1}, gPlatformStateKindAGuid);
  Install({true, EFI_SUCCESS, 0}, gPlatformStateKindBGuid);
  EXPECT_EQ(IsDigestCheckRequired(), TRUE);
  ASSERT_EQ(A->RefreshCalls, 1u);
  // Kind A goes away: the next call must neither ask it nor still count it.
  for (EFI_HANDLE Handle : Platform.Handles().Handles(&gPlatformStateProtocolGuid)) {
    Platform.Handles().Uninstall(Handle, gPlatformStateProtocolGuid, A->Interface());
  }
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
  const std::vector<std::string> Expected = {"delete CapsuleUpdateData attributes 7",
                                             "delete CapsuleUpdateDataHDD attributes 7",
                                             "clear",
                                             "show Secure Flash Authentication failed!",
                                             "stall 5000000",
                                             "reset 2"};
  EXPECT_EQ(Seen, Expected);
  EXPECT_EQ(ResetAt - StallAt, 5000000u);
  EXPECT_EQ(Platform.Variables().Find(u"CapsuleUpdateData", EFI_CAPSULE_VENDOR_GUID), nullptr);
  EXPECT_NE(Platform.Variables().Find(u"MorvatSecurityConfig", gSecurityConfigVariableGuid), nullptr);
  EXPECT_NE(Platform.Variables().Find(u"MorvatSecureFlashSecurityPolicy", gSecureFlashPolicyVariableGuid), nullptr);
}

TEST_F(CapsuleAuthenticationTest, NotAFlashUpdateBootReturnsTheProbeStatus) {
  Inputs I;
  I.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Run(I);
  Platform.AttachDriverGlobals();
  EXPECT_EQ(SecureFlashAuthenticate(0x10015, 1, nullptr, 0), EFI_NOT_FOUND);
  Platform.Variables().Put(u"CapsuleUpdateDataHDD", EFI_CAPSULE_VENDOR_GUID, 7, {1});
  EXPECT_EQ(SecureFlashAuthenticate(0x10015, 1, nullptr, 0), EFI_SUCCESS);
}

}  // namespace
}  // namespace sim::testing
