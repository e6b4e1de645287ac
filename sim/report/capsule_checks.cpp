#include "sim/report/capsule_checks.h"

#include <cstdio>
#include <cstring>

#include "capsule_image.h"
#include "core/platform_variables.h"
#include "host/capsule/rsa_key.h"
#include "secure_flash/build_identifier.h"
#include "secure_flash/capsule_location.h"
#include "sim/emulation/call_driver.h"
#include "sim/firmware/platform.h"
#include "sim/report/guid_names.h"

namespace sim {
namespace {

constexpr UINT32 kCapsuleHook = 0x10015;

// How many reads of Name the driver made since hook 0x10015 was called, or 0 outside it.
int ReadsInCapsuleHook(const Platform &P, const std::string &Name) {
  int Reads = 0;
  const auto &Events = P.Log().Events();
  for (auto It = Events.rbegin(); It != Events.rend(); ++It) {
    if (It->Kind == "hook") {
      const bool Inside = It->Data.value("op", "") == "call" && It->Data.value("hook", 0u) == kCapsuleHook &&
                          It->Data.value("phase", 0u) == 1;
      return Inside ? Reads : 0;
    }
    if (It->Kind == "variable" && It->Data.value("op", "") == "get" && It->Data.value("name", "") == Name) ++Reads;
  }
  return 0;
}

// Byte At of what the driver read; bytes past a shorter record read as 0, as the driver fills them.
UINT8 ByteAt(const VOID *Data, UINTN Size, size_t At) {
  return At < Size ? static_cast<const UINT8 *>(Data)[At] : 0;
}

unsigned VersionNumber(UINT8 High, UINT8 Low) {
  auto Digit = [](UINT8 C) { return static_cast<UINT8>(C < 'A' ? C - 0x30 : C - 0x37); };
  return Digit(High) * 100u + Digit(Low);
}

std::string Char(UINT8 C) {
  if (C >= 0x20 && C < 0x7F) return std::string("'") + static_cast<char>(C) + "'";
  char Buf[8];
  std::snprintf(Buf, sizeof(Buf), "0x%02X", C);
  return Buf;
}

std::string Hex32(UINT32 V) {
  char Buf[16];
  std::snprintf(Buf, sizeof(Buf), "0x%08X", V);
  return Buf;
}

void Check(Platform &P, const std::string &Test, const std::string &Text, bool Passes, nlohmann::json Data) {
  Data["op"] = "check";
  Data["test"] = Test;
  Data["passes"] = Passes;
  P.Record("capsule", Test + ": " + Text, std::move(Data));
}

void Located(Platform &P) {
  uint64_t Base = 0;
  for (const TraceEvent &E : P.Log().Events()) {
    if (E.Kind == "capsule" && E.Data.value("op", "") == "capsule_hob") {
      Base = E.Data.value("base", uint64_t{0});
      break;
    }
  }
  std::string Text;
  if (SIM_DRIVER_GLOBAL(mCapsuleImageInfo) == nullptr) {
    Text = "no image information record located";
  } else {
    const UINT8 *R = SIM_DRIVER_GLOBAL(mCapsuleImageInfo);
    char Where[64];
    std::snprintf(Where, sizeof(Where), "at capsule offset 0x%llX",
                  static_cast<unsigned long long>(reinterpret_cast<uint64_t>(R) - Base));
    Text = "image information record " + std::string(Base != 0 ? Where : "located") + ": version " +
           Char(R[offsetof(CAPSULE_IMAGE_INFO, VersionHigh)]) + " " + Char(R[offsetof(CAPSULE_IMAGE_INFO, VersionLow)]) +
           ", release letter " + Char(R[offsetof(CAPSULE_IMAGE_INFO, ReleaseLetter)]) + ", image flags " +
           Hex32(ReadUnaligned32(R + offsetof(CAPSULE_IMAGE_INFO, ImageFlags)));
  }
  Text += "; signature digest " + mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleDigest), sizeof(SIM_DRIVER_GLOBAL(mCapsuleDigest)));
  P.Record("capsule", "located: " + Text,
           {{"op", "located"},
            {"record", SIM_DRIVER_GLOBAL(mCapsuleImageInfo) != nullptr},
            {"digest", mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleDigest), sizeof(SIM_DRIVER_GLOBAL(mCapsuleDigest)))}});
}

void RollbackRule(Platform &P, EFI_STATUS Status, const VOID *Data, UINTN Size) {
  Located(P);
  const std::string Running(SIM_DRIVER_GLOBAL(mFirmwareBuildId), SIM_DRIVER_GLOBAL(mFirmwareBuildId) + 8);
  if (Status != EFI_SUCCESS) {
    Check(P, "roll-back rule", "MorvatSecurityConfig unreadable (" + StatusName(Status) + "): refused", false, {});
    return;
  }
  const UINT8 Rule = ByteAt(Data, Size, 46);
  if (Rule != 1) {
    Check(P, "roll-back rule", "RollbackPrevention = " + std::to_string(Rule) + ": the rule does not apply", true,
          {{"rollback_prevention", Rule}});
    return;
  }
  if (SIM_DRIVER_GLOBAL(mCapsuleImageInfo) == nullptr) {
    Check(P, "roll-back rule", "RollbackPrevention = 1 but no image information record to compare: refused", false,
          {{"rollback_prevention", Rule}});
    return;
  }
  const UINT8 *R = SIM_DRIVER_GLOBAL(mCapsuleImageInfo);
  const unsigned Image = VersionNumber(R[offsetof(CAPSULE_IMAGE_INFO, VersionHigh)], R[offsetof(CAPSULE_IMAGE_INFO, VersionLow)]);
  const unsigned Run = VersionNumber(static_cast<UINT8>(Running[5]), static_cast<UINT8>(Running[6]));
  const UINT8 ImageLetter = R[offsetof(CAPSULE_IMAGE_INFO, ReleaseLetter)];
  const UINT8 RunLetter = static_cast<UINT8>(Running[7]);
  std::string Text = "RollbackPrevention = 1; capsule version " + Char(R[offsetof(CAPSULE_IMAGE_INFO, VersionHigh)]) + " " +
                     Char(R[offsetof(CAPSULE_IMAGE_INFO, VersionLow)]) + " = " + std::to_string(Image) +
                     ", release letter " + Char(ImageLetter) + "; running build " + Running + " version " +
                     Char(static_cast<UINT8>(Running[5])) + " " + Char(static_cast<UINT8>(Running[6])) + " = " +
                     std::to_string(Run) + ", release letter " + Char(RunLetter);
  bool Passes = true;
  if (Run < Image) {
    Text += ": the capsule is newer, passes";
  } else if (ImageLetter != 'W') {
    Text += ": not newer, but the capsule's letter is not 'W', passes";
  } else if (RunLetter != 'W') {
    Text += ": not newer, but the running build's letter is not 'W', passes";
  } else {
    Text += ": not newer and both letters 'W', refused";
    Passes = false;
  }
  Check(P, "roll-back rule", Text, Passes,
        {{"rollback_prevention", Rule}, {"image_version", Image}, {"running_version", Run},
         {"image_letter", std::string(1, static_cast<char>(ImageLetter))}, {"running_letter", std::string(1, static_cast<char>(RunLetter))}});
}

void FlagsTest(Platform &P, EFI_STATUS Status, const VOID *Data, UINTN Size) {
  if (Status != EFI_SUCCESS) {
    Check(P, "flags test", "MorvatSecureFlashSecurityPolicy unreadable (" + StatusName(Status) + "): skipped", true, {});
    return;
  }
  UINT32 Required = 0;
  for (int I = 0; I < 4; ++I) Required |= static_cast<UINT32>(ByteAt(Data, Size, I)) << (8 * I);
  if (SIM_DRIVER_GLOBAL(mCapsuleImageInfo) == nullptr) {
    Check(P, "flags test", "required " + Hex32(Required) + ", but no image information record: refused", false,
          {{"required", Required}});
    return;
  }
  const UINT32 Present = ReadUnaligned32(SIM_DRIVER_GLOBAL(mCapsuleImageInfo) + offsetof(CAPSULE_IMAGE_INFO, ImageFlags));
  const UINT32 Missing = Required & ~Present;
  Check(P, "flags test",
        "required " + Hex32(Required) + ", present " + Hex32(Present) +
            (Missing == 0 ? ": all present, passes" : ": missing " + Hex32(Missing) + ", refused"),
        Missing == 0, {{"required", Required}, {"present", Present}});
}

void DigestRequirement(Platform &P, EFI_STATUS Status, const VOID *Data, UINTN Size) {
  if (Status != EFI_SUCCESS) {
    Check(P, "digest requirement", "the platform state asks for it, but MorvatSecurityConfig is unreadable: not required",
          true, {});
    return;
  }
  const UINT8 Waived = ByteAt(Data, Size, 18);
  Check(P, "digest requirement",
        "the platform state asks for the comparison; DigestCheckWaived = " + std::to_string(Waived) +
            (Waived == 0 ? ": required" : ": waived"),
        true, {{"digest_check_waived", Waived}});
}

void DigestComparison(Platform &P, EFI_STATUS Status, const VOID *Data, UINTN Size) {
  if (Status != EFI_SUCCESS) {
    Check(P, "digest comparison", "MorvatSecureFlashSecurityPolicy unreadable (" + StatusName(Status) + "): passes", true, {});
    return;
  }
  if (ByteAt(Data, Size, 4) == 0) {
    Check(P, "digest comparison", "ExpectedDigestValid = 0: refused", false, {{"expected_valid", 0}});
    return;
  }
  UINT8 Expected[32];
  for (size_t I = 0; I < 32; ++I) Expected[I] = ByteAt(Data, Size, 5 + I);
  const bool Equal = std::memcmp(Expected, SIM_DRIVER_GLOBAL(mCapsuleDigest), 32) == 0;
  Check(P, "digest comparison",
        "expected " + mkcapsule::ToHex(Expected, 32) + ", signature yielded " +
            mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleDigest), 32) + (Equal ? ": equal, passes" : ": different, refused"),
        Equal,
        {{"expected", mkcapsule::ToHex(Expected, 32)}, {"yielded", mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleDigest), 32)}});
}

}  // namespace

void WatchCapsuleChecks(Platform &Target) {
  Target.VariableReadObservers.push_back(
      [&Target](const CHAR16 *Name, const EFI_GUID *Guid, EFI_STATUS Status, const VOID *Data, UINTN Size) {
        if (Name == nullptr || Guid == nullptr) return;
        const std::u16string N(Name);
        if (N == kSecurityConfigName && *Guid == gSecurityConfigVariableGuid) {
          const int Reads = ReadsInCapsuleHook(Target, "MorvatSecurityConfig");
          if (Reads == 1) RollbackRule(Target, Status, Data, Size);
          if (Reads == 2) DigestRequirement(Target, Status, Data, Size);
        } else if (N == kSecureFlashPolicyName && *Guid == gSecureFlashPolicyVariableGuid) {
          const int Reads = ReadsInCapsuleHook(Target, "MorvatSecureFlashSecurityPolicy");
          if (Reads == 1) FlagsTest(Target, Status, Data, Size);
          if (Reads == 2) DigestComparison(Target, Status, Data, Size);
        }
      });
}

std::string CapsuleDecision(const std::vector<TraceEvent> &Events) {
  bool Examined = false;
  for (const TraceEvent &E : Events) {
    if (E.Kind == "capsule" && E.Data.value("op", "") == "located") Examined = true;
    if (Examined && E.Kind == "reset" && E.Data.value("type", -1) == EfiResetShutdown) return "refused";
  }
  return Examined ? "accepted" : "";
}

}  // namespace sim
