#include "sim/report/capsule_checks.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

#include "capsule_image.h"
#include "core/platform_variables.h"
#include "host/capsule/rsa_key.h"
#include "secure_flash/bind_image.h"
#include "secure_flash/build_identifier.h"
#include "secure_flash/capsule_location.h"
#include "uefi/hob.h"
#include "sim/emulation/call_driver.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/trace/guid_names.h"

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

// A check's event; a refusing one carries a short reason.
void Check(Platform &P, const std::string &Test, const std::string &Text, bool Passes, nlohmann::json Data,
           const std::string &Reason = "") {
  Data["op"] = "check";
  Data["test"] = Test;
  Data["passes"] = Passes;
  if (!Passes && !Reason.empty()) Data["reason"] = Reason;
  P.Record("capsule", Test + ": " + Text, std::move(Data));
}

// The one reading of the secure-flash policy in a capsule hook, kept for the digest comparison
// that judges the same bytes.
struct PolicyReading {
  EFI_STATUS Status = EFI_NOT_FOUND;
  UINTN Size = 0;
  std::vector<UINT8> Bytes;
  // As the driver takes it: a whole record of 37 to 40 bytes.
  bool Readable() const { return Status == EFI_SUCCESS && Size >= 37 && Size <= 40; }
  std::string Why() const {
    if (Status == EFI_NOT_FOUND) return "absent";
    if (Status != EFI_SUCCESS) return "unreadable (" + StatusName(Status) + ")";
    return std::to_string(Size) + " bytes, too short to hold ExpectedDigest";
  }
};

void Located(Platform &P) {
  const uint64_t Base = P.Hobs().FirstCapsuleBase();
  auto Where = [Base](const void *At) {
    char Buf[64];
    std::snprintf(Buf, sizeof(Buf), " at capsule offset 0x%llX",
                  static_cast<unsigned long long>(reinterpret_cast<uint64_t>(At) - Base));
    return Base != 0 ? std::string(Buf) : std::string();
  };
  std::string Text;
  if (SIM_DRIVER_GLOBAL(mCapsuleBiosImage) == nullptr) {
    Text = "no BIOS image located";
  } else {
    Text = "BIOS image of " + std::to_string(SIM_DRIVER_GLOBAL(mCapsuleBiosImageSize)) + " bytes" + Where(SIM_DRIVER_GLOBAL(mCapsuleBiosImage)) + "; ";
  }
  if (SIM_DRIVER_GLOBAL(mCapsuleImageInfo) == nullptr) {
    Text += SIM_DRIVER_GLOBAL(mCapsuleBiosImage) == nullptr ? "" : "no image information record in it";
  } else {
    const UINT8 *R = SIM_DRIVER_GLOBAL(mCapsuleImageInfo);
    Text += "image information record" + Where(R) + ": version " + Char(R[offsetof(CAPSULE_IMAGE_INFO, VersionHigh)]) +
            " " + Char(R[offsetof(CAPSULE_IMAGE_INFO, VersionLow)]) + ", release letter " +
            Char(R[offsetof(CAPSULE_IMAGE_INFO, ReleaseLetter)]) + ", image flags " +
            Hex32(ReadUnaligned32(R + offsetof(CAPSULE_IMAGE_INFO, ImageFlags)));
  }
  Text += SIM_DRIVER_GLOBAL(mCapsuleDigestProduced) ? "; signature digest " + mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleDigest), sizeof(SIM_DRIVER_GLOBAL(mCapsuleDigest)))
                                 : "; no signature digest produced";
  P.Record("capsule", "located: " + Text,
           {{"op", "located"}, {"image", SIM_DRIVER_GLOBAL(mCapsuleBiosImage) != nullptr}, {"image_size", SIM_DRIVER_GLOBAL(mCapsuleBiosImageSize)},
            {"record", SIM_DRIVER_GLOBAL(mCapsuleImageInfo) != nullptr}, {"digest_produced", SIM_DRIVER_GLOBAL(mCapsuleDigestProduced) != FALSE},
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

void FlagsTest(Platform &P, const PolicyReading &Policy) {
  if (Policy.Status == EFI_NOT_FOUND) {
    Check(P, "flags test", "MorvatSecureFlashSecurityPolicy absent: no flags required, passes", true, {});
    return;
  }
  if (!Policy.Readable()) {
    Check(P, "flags test", "MorvatSecureFlashSecurityPolicy " + Policy.Why() + ": refused", false, {},
          "policy unreadable");
    return;
  }
  UINT32 Required = 0;
  for (int I = 0; I < 4; ++I) Required |= static_cast<UINT32>(Policy.Bytes[I]) << (8 * I);
  if (SIM_DRIVER_GLOBAL(mCapsuleImageInfo) == nullptr) {
    Check(P, "flags test", "required " + Hex32(Required) + ", but no image information record: refused", false,
          {{"required", Required}}, "no image information record");
    return;
  }
  const UINT32 Present = ReadUnaligned32(SIM_DRIVER_GLOBAL(mCapsuleImageInfo) + offsetof(CAPSULE_IMAGE_INFO, ImageFlags));
  const UINT32 Missing = Required & ~Present;
  Check(P, "flags test",
        "required " + Hex32(Required) + ", present " + Hex32(Present) +
            (Missing == 0 ? ": all present, passes" : ": missing " + Hex32(Missing) + ", refused"),
        Missing == 0, {{"required", Required}, {"present", Present}}, "required image flags missing");
}

void ImageBinding(Platform &P) {
  if (!mSecureFlashBindImage) {  // the image is built with the same setting
    Check(P, "image binding", "this build does not bind the signature to the BIOS image: not checked", true, {});
    return;
  }
  if (SIM_DRIVER_GLOBAL(mCapsuleBiosImage) == nullptr) {
    Check(P, "image binding", "no BIOS image located: refused", false, {}, "no BIOS image");
    return;
  }
  const mkcapsule::Digest Image = mkcapsule::Sha256(SIM_DRIVER_GLOBAL(mCapsuleBiosImage), SIM_DRIVER_GLOBAL(mCapsuleBiosImageSize));
  const bool Equal = std::memcmp(Image.data(), SIM_DRIVER_GLOBAL(mCapsuleDigest), 32) == 0;
  Check(P, "image binding",
        "SHA-256 of the BIOS image " + mkcapsule::ToHex(Image) + ", signature yielded " +
            mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleDigest), 32) +
            (Equal ? ": equal, passes" : ": different, refused (the signature belongs to other image bytes)"),
        Equal, {{"image_digest", mkcapsule::ToHex(Image)}, {"yielded", mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleDigest), 32)}},
        "signature not of this image");
}

void DigestComparison(Platform &P, const PolicyReading &Policy) {
  if (!Policy.Readable()) {
    Check(P, "digest comparison", "MorvatSecureFlashSecurityPolicy " + Policy.Why() + ": refused", false, {},
          Policy.Status == EFI_NOT_FOUND ? "policy absent" : "policy unreadable");
    return;
  }
  if (Policy.Bytes[4] == 0) {
    Check(P, "digest comparison", "ExpectedDigestValid = 0: refused", false, {{"expected_valid", 0}},
          "no valid expected digest");
    return;
  }
  UINT8 Expected[32];
  std::memcpy(Expected, Policy.Bytes.data() + 5, 32);
  if (!SIM_DRIVER_GLOBAL(mCapsuleDigestProduced)) {
    Check(P, "digest comparison",
          "expected " + mkcapsule::ToHex(Expected, 32) +
              ", but no digest was produced (no signature block, no signature service, or the service failed): refused",
          false, {{"expected", mkcapsule::ToHex(Expected, 32)}, {"yielded", nullptr}}, "no signature digest");
    return;
  }
  const bool Equal = std::memcmp(Expected, SIM_DRIVER_GLOBAL(mCapsuleDigest), 32) == 0;
  Check(P, "digest comparison",
        "expected " + mkcapsule::ToHex(Expected, 32) + ", signature yielded " + mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleDigest), 32) +
            (Equal ? ": equal, passes" : ": different, refused"),
        Equal, {{"expected", mkcapsule::ToHex(Expected, 32)}, {"yielded", mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleDigest), 32)}},
        "digest differs");
  if (Equal) ImageBinding(P);
}

void DigestRequirement(Platform &P, EFI_STATUS Status, const VOID *Data, UINTN Size, const PolicyReading &Policy) {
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
  if (Waived == 0) DigestComparison(P, Policy);
}

}  // namespace

[[maybe_unused]] const bool kWatching = (WatchBootField("capsule", WatchCapsuleChecks), true);

void WatchCapsuleChecks(Platform &Target) {
  auto Policy = std::make_shared<PolicyReading>();
  Target.VariableReadObservers.push_back(
      [&Target, Policy](const CHAR16 *Name, const EFI_GUID *Guid, EFI_STATUS Status, const VOID *Data, UINTN Size) {
        if (Name == nullptr || Guid == nullptr) return;
        const std::u16string N(Name);
        if (N == kSecurityConfigName && *Guid == gSecurityConfigVariableGuid) {
          const int Reads = ReadsInCapsuleHook(Target, "MorvatSecurityConfig");
          if (Reads == 1) RollbackRule(Target, Status, Data, Size);
          // Read again only when the platform state asks for the digest comparison.
          if (Reads == 2) DigestRequirement(Target, Status, Data, Size, *Policy);
        } else if (N == kSecureFlashPolicyName && *Guid == gSecureFlashPolicyVariableGuid &&
                   ReadsInCapsuleHook(Target, "MorvatSecureFlashSecurityPolicy") == 1) {
          Policy->Status = Status;
          Policy->Size = Size;
          Policy->Bytes.assign(40, 0);
          if (Status == EFI_SUCCESS && Data != nullptr) {
            std::memcpy(Policy->Bytes.data(), Data, std::min<size_t>(Size, 40));
          }
          FlagsTest(Target, *Policy);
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

namespace sim {
namespace {

// "the capsule is newer, passes" from "RollbackPrevention = 1; ...: the capsule is newer, passes".
std::string Conclusion(const std::string &Text) {
  const size_t Colon = Text.rfind(": ");
  return Colon == std::string::npos ? Text : Text.substr(Colon + 2);
}

}  // namespace

CapsuleVerdict CapsuleOutcome(const std::vector<TraceEvent> &Events, UINT32 BootMode) {
  CapsuleVerdict V;
  // The capsule hook's calls: [first event, end) of each.
  std::vector<std::pair<size_t, size_t>> Calls;
  for (size_t I = 0; I < Events.size(); ++I) {
    const TraceEvent &E = Events[I];
    if (E.Kind != "hook" || E.Data.value("hook", 0u) != kCapsuleHook || E.Data.value("phase", 0u) != 1) continue;
    if (E.Data.value("op", "") == "call") Calls.push_back({I, Events.size()});
    if (E.Data.value("op", "") == "returned" && !Calls.empty()) Calls.back().second = I;
  }
  // The variable exists when a read finds it, whether or not its data fit the buffer.
  bool FromDisk = false;
  for (const auto &[Begin, End] : Calls) {
    for (size_t I = Begin; I < End; ++I) {
      const TraceEvent &E = Events[I];
      if (E.Kind != "variable" || E.Data.value("op", "") != "get" || E.Data.value("name", "") != "CapsuleUpdateDataHDD") continue;
      const uint64_t Status = E.Data.value("status", uint64_t{EFI_NOT_FOUND});
      FromDisk = FromDisk || Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL;
    }
  }
  V.Shown = BootMode == BOOT_ON_FLASH_UPDATE || FromDisk;
  if (!V.Shown) return V;
  V.Decision = "not examined";
  if (Calls.empty()) {
    V.Reason = "hook 0x10015 phase 1 was not called on this boot, so the driver never looked at the capsule";
    return V;
  }
  if (FromDisk) {
    V.Reason = "CapsuleUpdateDataHDD exists: the update comes from disk and the driver leaves it to the flash updater";
    return V;
  }
  const size_t Begin = Calls.front().first;
  bool Located = false;
  std::string Passed, Failed, NoRecord;
  bool Shutdown = false;
  for (size_t I = Begin; I < Events.size(); ++I) {
    const TraceEvent &E = Events[I];
    if (E.Kind == "capsule" && E.Data.value("op", "") == "located") {
      Located = true;
      if (!E.Data.value("record", false)) NoRecord = "no image information record located; ";
    }
    if (E.Kind == "capsule" && E.Data.value("op", "") == "check") {
      const std::string Test = E.Data.value("test", "");
      const std::string Text = E.Text.substr(std::min(E.Text.size(), Test.size() + 2));
      if (!E.Data.value("passes", true) && Failed.empty()) Failed = Test + ": " + Text;
      if (E.Data.value("passes", true)) Passed += (Passed.empty() ? "" : "; ") + Test + ": " + Conclusion(Text);
    }
    if (E.Kind == "reset" && E.Data.value("type", -1) == EfiResetShutdown) {
      Shutdown = true;
      break;
    }
  }
  if (!Located && !Shutdown) {
    V.Reason = BootMode == BOOT_ON_FLASH_UPDATE ? "the driver read none of its capsule records: nothing was checked"
                                                : "not a flash-update boot (boot mode " + std::to_string(BootMode) + "): nothing checked";
    return V;
  }
  if (Shutdown) {
    V.Decision = "refused";
    V.Reason = Failed.empty() ? NoRecord + "the driver shut the machine down" : NoRecord + Failed;
    return V;
  }
  // Accepted is what a hook call that returned without the refusal says; a boot that ended
  // inside the call (a crash, an endless wait) shows no decision.
  if (Calls.front().second >= Events.size()) {
    V.Decision = "no decision";
    V.Reason = "the boot ended before hook 0x10015 returned" + (Failed.empty() ? std::string() : "; " + Failed);
    return V;
  }
  V.Decision = "accepted";
  V.Reason = NoRecord + (Passed.empty() ? "no test refused it" : Passed);
  return V;
}

}  // namespace sim
