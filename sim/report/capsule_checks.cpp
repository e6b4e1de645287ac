/*
 * Retells as trace events the tests the driver runs on an update capsule, and reduces a finished
 * boot's events to a verdict. Observers drive it: the first MorvatSecurityConfig read in hook
 * 0x10015 phase 1 starts fresh readings and records the tests up to the roll-back rule, the first
 * policy read records the flags test, and the next write in the hook or its return records the
 * digest tests. These tests look at the driver's globals as they stand at that moment, so the
 * order of the callbacks matters. The verdict functions at the end work from the event list alone.
 */
#include "sim/report/capsule_checks.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

#include "capsule_image.h"
#include "core/platform_variables.h"
#include "host/capsule/rsa_key.h"
#include "secure_flash/build_identifier.h"
#include "secure_flash/capsule_authentication.h"
#include "secure_flash/capsule_location.h"
#include "secure_flash/capsule_snapshot.h"
#include "secure_flash/secure_flash_options.h"
#include "uefi/hob.h"
#include "sim/emulation/call_driver.h"
#include "sim/firmware/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/trace/guid_names.h"

namespace sim {
namespace {

// The return observer further down matches the same hook by the text "hook 0x10015 phase 1", so
// the number and that text must change together.
constexpr UINT32 kCapsuleHook = 0x10015;

// How many reads of Name the driver made since hook 0x10015 was called, or 0 outside it.
int ReadsInCapsuleHook(const Platform &P, const std::string &Name) {
  int Reads = 0;
  const auto &Events = P.Log().Events();
  // Walks from the newest event back. The observers compare the count with 1, which fits the first
  // read only because that read's own event is already in the log when they run.
  for (auto It = Events.rbegin(); It != Events.rend(); ++It) {
    // The newest hook event ends the walk whichever hook it belongs to, so reads made after
    // another hook's call or return count as 0.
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

// Digits give 0 to 9 and letters 10 to 35, so '1' '2' is 102 and 'A' '5' is 1005. The low part
// stays under 100, so comparing the numbers compares the high character first. Other bytes give
// meaningless values: 0x20 wraps to 240.
unsigned VersionNumber(UINT8 High, UINT8 Low) {
  auto Digit = [](UINT8 C) { return static_cast<UINT8>(C < 'A' ? C - 0x30 : C - 0x37); };
  return Digit(High) * 100u + Digit(Low);
}

// Printable ASCII is shown in quotes, the rest as hex, so 0x57 becomes 'W' and 0xFF becomes 0xFF
// without putting a raw byte into the trace.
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
  // A caller's {} arrives as JSON null; the first keyed access turns it into an object.
  Data["op"] = "check";
  Data["test"] = Test;
  Data["passes"] = Passes;
  // Callers may pass a reason whatever the result is; a passing check drops it here.
  if (!Passes && !Reason.empty()) Data["reason"] = Reason;
  // CapsuleOutcome cuts Test.size() + 2 characters off the event's text to get Text back, so the
  // separator must stay two characters long.
  P.Record("capsule", Test + ": " + Text, std::move(Data));
}

// The one reading of the secure-flash policy in a capsule hook, kept for the digest comparison
// that judges the same bytes.
struct PolicyReading {
  // Starts as not found, so a policy that was not read is treated like an absent one.
  EFI_STATUS Status = EFI_NOT_FOUND;
  // The size as reported, which can be more than the 40 bytes kept; Readable() needs the real
  // figure.
  UINTN Size = 0;
  // Bytes 0 to 3 hold the required flags, low byte first, byte 4 the valid mark and bytes 5 to 36
  // the expected digest, which makes the 37 that Readable() asks for. After a read the vector is
  // 40 long, zero-filled behind a shorter record.
  std::vector<UINT8> Bytes;
  // As the driver takes it: a whole record of 37 to 40 bytes.
  bool Readable() const { return Status == EFI_SUCCESS && Size >= 37 && Size <= 40; }
  std::string Why() const {
    // Absence is told apart from other failures because the flags test passes an absent policy but
    // refuses an unreadable one.
    if (Status == EFI_NOT_FOUND) return "absent";
    if (Status != EFI_SUCCESS) return "unreadable (" + StatusName(Status) + ")";
    return std::to_string(Size) + " bytes, too short to hold ExpectedDigest";
  }
};

// What the model keeps of one capsule hook: the one reading of MorvatSecurityConfig, the one
// of the policy, and whether the tests after the policy are told yet.
struct HookReadings {
  // Used only for the wording and data of the digest requirement event; whether the comparison is
  // required comes from the driver's own finding.
  UINT8 DigestCheckWaived = 0;
  // Opens the way for AfterThePolicy. While it is false, before the policy read or after a failed
  // flags test, writes and the hook's return record nothing.
  bool FlagsPassed = false;
  PolicyReading Policy;
  // Both the first write and the hook's return lead to AfterThePolicy; this keeps the second from
  // telling the same tests again.
  bool DigestTold = false;
  bool Watching = false;
};

// Turns an address into an offset from the capsule's start: base 0x80000000 and address 0x80000120
// give 0x120. With no base there is no offset to give, so the text is empty.
std::string Where(uint64_t Base, const void *At) {
  char Buf[64];
  std::snprintf(Buf, sizeof(Buf), " at capsule offset 0x%llX",
                static_cast<unsigned long long>(reinterpret_cast<uint64_t>(At) - Base));
  return Base != 0 ? std::string(Buf) : std::string();
}

// Recorded even when no image was found. Both verdict functions take the "located" event as the
// sign that the driver examined a capsule, and CapsuleOutcome also reads its "record" field.
void Located(Platform &P) {
  const uint64_t Base = P.Hobs().FirstCapsuleBase();
  std::string Text;
  if (SIM_DRIVER_GLOBAL(mCapsuleBiosImage) == nullptr) {
    Text = "no BIOS image located";
  } else {
    Text = "BIOS image of " + std::to_string(SIM_DRIVER_GLOBAL(mCapsuleBiosImageSize)) + " bytes" + Where(Base, SIM_DRIVER_GLOBAL(mCapsuleBiosImage)) + "; ";
  }
  if (SIM_DRIVER_GLOBAL(mCapsuleImageInfo) == nullptr) {
    // Without an image there can be no record in it, and the text already says the image is
    // missing, so nothing is added.
    Text += SIM_DRIVER_GLOBAL(mCapsuleBiosImage) == nullptr ? "" : "no image information record in it";
  } else {
    // The reading the tests judge, which the driver took once.
    const UINT8 *R = SIM_DRIVER_GLOBAL(mCapsuleImageRecord);
    // The pointer into the capsule supplies the offset only; the values shown come from the
    // driver's copy, so they agree with the tests even if the capsule memory changed since.
    Text += "image information record" + Where(Base, SIM_DRIVER_GLOBAL(mCapsuleImageInfo)) + ": version " + Char(R[offsetof(CAPSULE_IMAGE_INFO, VersionHigh)]) +
            " " + Char(R[offsetof(CAPSULE_IMAGE_INFO, VersionLow)]) + ", release letter " +
            Char(R[offsetof(CAPSULE_IMAGE_INFO, ReleaseLetter)]) + ", image flags " +
            Hex32(ReadUnaligned32(R + offsetof(CAPSULE_IMAGE_INFO, ImageFlags)));
  }
  Text += SIM_DRIVER_GLOBAL(mCapsuleDigestProduced) ? "; signature digest " + mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleDigest), sizeof(SIM_DRIVER_GLOBAL(mCapsuleDigest)))
                                 : "; no signature digest produced";
  // The "digest" field is filled in either way, so a reader of the event has to look at
  // "digest_produced" before using it.
  P.Record("capsule", "located: " + Text,
           {{"op", "located"}, {"image", SIM_DRIVER_GLOBAL(mCapsuleBiosImage) != nullptr}, {"image_size", SIM_DRIVER_GLOBAL(mCapsuleBiosImageSize)},
            {"record", SIM_DRIVER_GLOBAL(mCapsuleImageInfo) != nullptr}, {"digest_produced", SIM_DRIVER_GLOBAL(mCapsuleDigestProduced) != FALSE},
            {"digest", mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleDigest), sizeof(SIM_DRIVER_GLOBAL(mCapsuleDigest)))}});
}

// Whether the capsule has one reading only. FALSE when it refuses.
bool OneReading(Platform &P) {
  struct Why {
    CAPSULE_AMBIGUITY Ambiguity;
    const char *Text;
    const char *Reason;
  };
  static const Why kWhy[] = {
      {CAPSULE_AMBIGUITY::CapsuleHobs, "more than one capsule HOB", "two capsules"},
      {CAPSULE_AMBIGUITY::BiosImageFiles, "more than one valid file named gCapsuleBiosImageFileGuid", "two BIOS image files"},
      {CAPSULE_AMBIGUITY::PackageFiles, "more than one valid file named gCapsuleFlashPackageFileGuid", "two flash package files"},
      {CAPSULE_AMBIGUITY::FileState,
       "a file named gCapsuleBiosImageFileGuid or gCapsuleFlashPackageFileGuid whose state is not plainly valid, though a "
       "firmware-file-system reader may take it",
       "file state in doubt"},
      {CAPSULE_AMBIGUITY::PackageHeaders, "more than one qualifying \"$PFH\" header in the flash package", "two package headers"},
      {CAPSULE_AMBIGUITY::BiosEntries, "more than one entry named \"Bios\" in the flash package", "two Bios entries"},
  };
  const CAPSULE_AMBIGUITY A = SIM_DRIVER_GLOBAL(mCapsuleAmbiguity);
  // A value without a row falls through to the passing event, so a new kind of ambiguity that the
  // driver refuses needs a row here.
  for (const Why &W : kWhy) {
    if (W.Ambiguity != A) continue;
    Check(P, "one reading", std::string(W.Text) + ": the flash updater may take other bytes than the ones judged, refused",
          false, {{"ambiguity", W.Reason}}, W.Reason);
    return false;
  }
  Check(P, "one reading", "one capsule, one file, one package header and \"Bios\" entry where there is a package: passes", true, {});
  return true;
}

// Whether the capsule carries nothing a flash updater may write that no signature covers, as
// far as the build asks. FALSE when it refuses.
bool SignedContent(Platform &P) {
  struct What {
    CAPSULE_UNSIGNED_CONTENT Content;
    const char *Text;
    const char *Reason;
  };
  static const What kWhat[] = {
      {CAPSULE_UNSIGNED_CONTENT::OtherFile, "another file in the volume that a reader takes (pad files aside)", "unsigned file"},
      {CAPSULE_UNSIGNED_CONTENT::OtherEntry, "another entry of the flash package beside \"Bios\"", "unsigned package entry"},
      {CAPSULE_UNSIGNED_CONTENT::UnreadBytes, "written bytes in the volume after the last file the walk could read",
       "bytes after the files"},
      {CAPSULE_UNSIGNED_CONTENT::AfterVolume, "bytes of the capsule after the volume's FvLength (another volume, or anything)",
       "bytes after the volume"},
  };
  const CAPSULE_UNSIGNED_CONTENT C = SIM_DRIVER_GLOBAL(mCapsuleUnsignedContent);
  // Decides only what a finding leads to; the finding itself is reported with the option on or
  // off.
  const bool Checked = SIM_DRIVER_GLOBAL(mSecureFlashOnlySignedContent) != FALSE;  // the image's own setting
  for (const What &W : kWhat) {
    if (W.Content != C) continue;
    // With the option off the event passes but still carries "unsigned", and the true result lets
    // the tests after this one run.
    if (!Checked) {
      Check(P, "signed content",
            std::string(W.Text) + ", which no signature covers; this build lets it through (SECURE_FLASH_ONLY_SIGNED_CONTENT off): passes",
            true, {{"unsigned", W.Reason}});
      return true;
    }
    Check(P, "signed content", std::string(W.Text) + ", which no signature covers: refused", false, {{"unsigned", W.Reason}},
          W.Reason);
    return false;
  }
  Check(P, "signed content", "nothing beside the BIOS image that a flash updater may write: passes", true, {});
  return true;
}

// Whether the record held still while the image was hashed. FALSE when it refuses.
bool SteadyRecord(Platform &P) {
  // Passes without an event. A missing record is refused later by the tests that need it: the
  // roll-back rule when it applies, and the flags test when there is a policy.
  if (SIM_DRIVER_GLOBAL(mCapsuleImageInfo) == nullptr) return true;  // no record to read
  if (SIM_DRIVER_GLOBAL(mCapsuleRecordChanged)) {
    Check(P, "steady record",
          "the image information record in the capsule no longer equals the reading the tests judge (another writer of the capsule "
          "memory): refused",
          false, {}, "record changed");
    return false;
  }
  Check(P, "steady record", "the image information record read once and still the same after the image was hashed: passes", true, {});
  return true;
}

// The gap between '9' and 'A' has to be shut out: ':' (0x3A) would become 10 in VersionNumber, the
// same as 'A'. Lower case is refused too.
bool IsVersionCharacter(UINT8 C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z'); }

// Works through gates in order: config readable, config long enough, rule switched on, record
// present, version characters usable, and then the comparison. The first gate that settles the
// matter records the one event and returns.
void RollbackRule(Platform &P, EFI_STATUS Status, const VOID *Data, UINTN Size) {
  // Exactly 8 characters are copied, with no need for a terminator. Characters 5 and 6 are the
  // running version and character 7 its release letter.
  const std::string Running(SIM_DRIVER_GLOBAL(mFirmwareBuildId), SIM_DRIVER_GLOBAL(mFirmwareBuildId) + 8);
  if (Status != EFI_SUCCESS) {
    Check(P, "roll-back rule", "MorvatSecurityConfig unreadable (" + StatusName(Status) + "): refused", false, {});
    return;
  }
  // Must come before ByteAt, which would give 0 for the lacking byte 46 and make a short config
  // look like one with the rule switched off.
  if (Size < 47) {
    Check(P, "roll-back rule",
          "MorvatSecurityConfig of " + std::to_string(Size) + " bytes does not reach RollbackPrevention (byte 46): unreadable, refused",
          false, {}, "config too short");
    return;
  }
  const UINT8 Rule = ByteAt(Data, Size, 46);
  // Only the value 1 switches the rule on; 0, 2 or 0xFF leave it off and the check passes.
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
  const UINT8 *R = SIM_DRIVER_GLOBAL(mCapsuleImageRecord);
  const UINT8 High = R[offsetof(CAPSULE_IMAGE_INFO, VersionHigh)], Low = R[offsetof(CAPSULE_IMAGE_INFO, VersionLow)];
  // Tested before VersionNumber is used, since characters outside the two ranges still yield a
  // number that could seem newer.
  if (!IsVersionCharacter(High) || !IsVersionCharacter(Low)) {
    Check(P, "roll-back rule",
          "RollbackPrevention = 1; capsule version " + Char(High) + " " + Char(Low) +
              ": not '0'..'9' or 'A'..'Z', no version to compare, refused",
          false, {{"rollback_prevention", Rule}}, "version characters unusable");
    return;
  }
  const unsigned Image = VersionNumber(High, Low);
  const unsigned Run = VersionNumber(static_cast<UINT8>(Running[5]), static_cast<UINT8>(Running[6]));
  const UINT8 ImageLetter = R[offsetof(CAPSULE_IMAGE_INFO, ReleaseLetter)];
  const UINT8 RunLetter = static_cast<UINT8>(Running[7]);
  std::string Text = "RollbackPrevention = 1; capsule version " + Char(High) + " " + Char(Low) + " = " + std::to_string(Image) +
                     ", release letter " + Char(ImageLetter) + "; running build " + Running + " version " +
                     Char(static_cast<UINT8>(Running[5])) + " " + Char(static_cast<UINT8>(Running[6])) + " = " +
                     std::to_string(Run) + ", release letter " + Char(RunLetter);
  bool Passes = true;
  // Equal versions are not newer. Capsule '1' '2' (102) against running '1' '3' (103), or against
  // another '1' '2', goes on to the letters and is refused only when both are 'W'.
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

// Everything the driver judges before the policy read, in its order, right after the one read
// of MorvatSecurityConfig; the first refusal ends the list, as it ends the driver's checks.
void BeforeThePolicy(Platform &P, EFI_STATUS Status, const VOID *Data, UINTN Size, HookReadings &Readings) {
  // Comes first so that the "located" event stands before the checks in the log.
  Located(P);
  // Byte 18 would be there from 19 bytes on, but a config under 47 bytes counts as not waived, the
  // same length the roll-back rule demands.
  Readings.DigestCheckWaived = Status == EFI_SUCCESS && Size >= 47 ? ByteAt(Data, Size, 18) : 0;
  // The && chain gives the stop at the first refusal: each function records its own event, and a
  // false result keeps the later ones from running.
  if (OneReading(P) && SignedContent(P) && SteadyRecord(P)) RollbackRule(P, Status, Data, Size);
}

bool FlagsTest(Platform &P, const PolicyReading &Policy) {
  // An absent policy passes here, yet the digest comparison refuses it if the platform state
  // requires one.
  if (Policy.Status == EFI_NOT_FOUND) {
    Check(P, "flags test", "MorvatSecureFlashSecurityPolicy absent: no flags required, passes", true, {});
    return true;
  }
  if (!Policy.Readable()) {
    Check(P, "flags test", "MorvatSecureFlashSecurityPolicy " + Policy.Why() + ": refused", false, {},
          "policy unreadable");
    return false;
  }
  UINT32 Required = 0;
  // Puts the value together low byte first: 05 00 00 80 gives 0x80000005. The cast before the
  // shift keeps byte 3 from being shifted into the sign bit of an int.
  for (int I = 0; I < 4; ++I) Required |= static_cast<UINT32>(Policy.Bytes[I]) << (8 * I);
  // With a readable policy the record is needed even when the required flags are 0.
  if (SIM_DRIVER_GLOBAL(mCapsuleImageInfo) == nullptr) {
    Check(P, "flags test", "required " + Hex32(Required) + ", but no image information record: refused", false,
          {{"required", Required}}, "no image information record");
    return false;
  }
  const UINT32 Present = ReadUnaligned32(SIM_DRIVER_GLOBAL(mCapsuleImageRecord) + offsetof(CAPSULE_IMAGE_INFO, ImageFlags));
  // Keeps the bits that are required but not present: required 0x5 with present 0x4 leaves 0x1.
  // Extra present flags do no harm.
  const UINT32 Missing = Required & ~Present;
  Check(P, "flags test",
        "required " + Hex32(Required) + ", present " + Hex32(Present) +
            (Missing == 0 ? ": all present, passes" : ": missing " + Hex32(Missing) + ", refused"),
        Missing == 0, {{"required", Required}, {"present", Present}}, "required image flags missing");
  return Missing == 0;
}

// Runs only after the digest comparison found the policy's digest equal to the signature's.
// Equality here therefore ties the image's SHA-256 to the policy's expected digest as well.
void ImageBinding(Platform &P) {
  if (!SIM_DRIVER_GLOBAL(mSecureFlashBindImage)) {  // the image's own setting
    Check(P, "image binding", "this build does not bind the signature to the BIOS image: not checked", true, {});
    return;
  }
  // Without a hashed image mCapsuleImageDigest holds no result to compare, so this must be settled
  // before the memcmp.
  if (!SIM_DRIVER_GLOBAL(mCapsuleImageHashed)) {
    Check(P, "image binding", "no BIOS image located: refused", false, {}, "no BIOS image");
    return;
  }
  const std::string Image = mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleImageDigest), 32);
  const bool Equal = std::memcmp(SIM_DRIVER_GLOBAL(mCapsuleImageDigest), SIM_DRIVER_GLOBAL(mCapsuleDigest), 32) == 0;
  Check(P, "image binding",
        "SHA-256 of the BIOS image " + Image + ", signature yielded " + mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleDigest), 32) +
            (Equal ? ": equal, passes" : ": different, refused (the signature belongs to other image bytes)"),
        Equal, {{"image_digest", Image}, {"yielded", mkcapsule::ToHex(SIM_DRIVER_GLOBAL(mCapsuleDigest), 32)}},
        "signature not of this image");
}

void DigestComparison(Platform &P, const PolicyReading &Policy) {
  // Reached with an absent policy too, since the flags test lets that pass; once a comparison is
  // required, absence is a refusal.
  if (!Policy.Readable()) {
    Check(P, "digest comparison", "MorvatSecureFlashSecurityPolicy " + Policy.Why() + ": refused", false, {},
          Policy.Status == EFI_NOT_FOUND ? "policy absent" : "policy unreadable");
    return;
  }
  // Any value other than 0 counts as valid.
  if (Policy.Bytes[4] == 0) {
    Check(P, "digest comparison", "ExpectedDigestValid = 0: refused", false, {{"expected_valid", 0}},
          "no valid expected digest");
    return;
  }
  UINT8 Expected[32];
  // Stays inside the buffer: a readable policy has its 40 bytes in place, and this takes 5 to 36.
  std::memcpy(Expected, Policy.Bytes.data() + 5, 32);
  // Checked before the memcmp so that a digest buffer the driver did not fill is not taken for a
  // result. "yielded" is then null in the event.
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
  // The binding is a further test on top of a match; after a mismatch the refusal is already told.
  if (Equal) ImageBinding(P);
}

// The tests after the policy read, once the driver has decided (the hook returned, or the
// refusal began): whether the platform state asked for the comparison, as the driver found,
// then the comparison over the policy reading and the image binding.
void AfterThePolicy(Platform &P, HookReadings &Readings) {
  // Makes the call harmless at the wrong time: before the policy read, after a failed flags test,
  // or a second time in the same hook call.
  if (Readings.DigestTold || !Readings.FlagsPassed) return;
  // Set ahead of the switch, so NotDecided also uses up this hook call's one telling.
  Readings.DigestTold = true;
  const std::string Waived = "DigestCheckWaived = " + std::to_string(Readings.DigestCheckWaived);
  std::string Text;
  bool Required = false;
  // The cases repeat the driver's own finding; only Asked and UnaskableInstance lead on to the
  // comparison.
  switch (SIM_DRIVER_GLOBAL(mCapsuleDigestRequirement)) {
    case CAPSULE_DIGEST_REQUIREMENT::NotDecided:
      return;
    case CAPSULE_DIGEST_REQUIREMENT::KindMissing:
      Text = "no askable instance of platform state kind A, or none of kind B: not required";
      break;
    case CAPSULE_DIGEST_REQUIREMENT::NotAsked:
      Text = "neither platform state kind reports bit 0: not required";
      break;
    case CAPSULE_DIGEST_REQUIREMENT::Waived:
      Text = "the platform state asks for the comparison, but " + Waived + ": waived";
      break;
    case CAPSULE_DIGEST_REQUIREMENT::Asked:
      Text = "the platform state asks for the comparison; " + Waived + ": required";
      Required = true;
      break;
    case CAPSULE_DIGEST_REQUIREMENT::UnaskableInstance:
      Text = "an instance of platform state kind A or B cannot be asked (its interface, Refresh or GetState is NULL), which "
             "counts as asking; " + Waived + ": required";
      Required = true;
      break;
  }
  // Recorded as passing in every case because it states whether a comparison is due; a refusal can
  // come only from the comparison that follows.
  Check(P, "digest requirement", Text, true, {{"digest_check_waived", Readings.DigestCheckWaived}, {"required", Required}});
  if (Required) DigestComparison(P, Readings.Policy);
}

// Whether the driver is inside hook 0x10015 phase 1: its call is the last hook event.
bool InCapsuleHook(const Platform &P) {
  const auto &Events = P.Log().Events();
  for (auto It = Events.rbegin(); It != Events.rend(); ++It) {
    // Events of other kinds are skipped, so the newest hook event decides; another hook's call or
    // return after this one gives false.
    if (It->Kind != "hook") continue;
    return It->Data.value("op", "") == "call" && It->Data.value("hook", 0u) == kCapsuleHook && It->Data.value("phase", 0u) == 1;
  }
  return false;
}

// The constant exists for its initialiser, which registers WatchCapsuleChecks for the "capsule"
// field during static initialisation; the comma expression merely supplies a value.
[[maybe_unused]] const bool kWatching = (WatchBootField("capsule", WatchCapsuleChecks), true);

// The readings of the platform's capsule hook, kept with the platform; Watching tells a platform
// whose scenario has a capsule.
HookReadings &ReadingsOf(Platform &P) { return P.SharedModel<HookReadings>("capsule checks", nullptr); }

// The decision ends with the hook's return, or with the refusal's first write.
[[maybe_unused]] const bool kWatchingReturns = (AddReturnObserver([](Platform &P, const std::string &What, size_t) {
  if (What != "hook 0x10015 phase 1") return;
  HookReadings &Readings = ReadingsOf(P);
  // This observer is registered once for all platforms, so those not watched have to be passed
  // over.
  if (Readings.Watching) AfterThePolicy(P, Readings);
}), true);

}  // namespace

void WatchCapsuleChecks(Platform &Target) {
  // The lambdas below and the return observer all work on this one object, so it may be
  // overwritten but not replaced by another.
  HookReadings &Readings = ReadingsOf(Target);
  Readings.Watching = true;
  Target.VariableReadObservers.push_back(
      [&Target, &Readings](const CHAR16 *Name, const EFI_GUID *Guid, EFI_STATUS Status, const VOID *Data, UINTN Size) {
        if (Name == nullptr || Guid == nullptr) return;
        const std::u16string N(Name);
        // The variable is identified by name and GUID, while the count goes by name alone. Only
        // the first such read in a hook call starts the tests; later ones fall through.
        if (N == kSecurityConfigName && *Guid == gSecurityConfigVariableGuid &&
            ReadsInCapsuleHook(Target, "MorvatSecurityConfig") == 1) {
          // A new hook call starts from nothing: old policy bytes, FlagsPassed and DigestTold must
          // not carry over from an earlier call.
          Readings = HookReadings{};
          // The fresh object has Watching false, and without this line the return observer would
          // ignore the platform.
          Readings.Watching = true;
          BeforeThePolicy(Target, Status, Data, Size, Readings);
        } else if (N == kSecureFlashPolicyName && *Guid == gSecureFlashPolicyVariableGuid &&
                   ReadsInCapsuleHook(Target, "MorvatSecureFlashSecurityPolicy") == 1) {
          PolicyReading &Policy = Readings.Policy;
          Policy.Status = Status;
          Policy.Size = Size;
          // Cleared to 40 zeros on each reading, so a failed read leaves zeros and the tests can
          // index up to byte 39.
          Policy.Bytes.assign(40, 0);
          if (Status == EFI_SUCCESS && Data != nullptr) {
            std::memcpy(Policy.Bytes.data(), Data, std::min<size_t>(Size, 40));
          }
          // A false result ends the telling for this hook call, as AfterThePolicy then returns at
          // once.
          Readings.FlagsPassed = FlagsTest(Target, Policy);
        }
      });
  // A write inside the capsule hook after the policy read is the refusal beginning.
  Target.VariableWriteObservers.push_back([&Target, &Readings](const CHAR16 *, const EFI_GUID *) {
    // Writes outside the hook are ignored here, and those before the policy read by the
    // FlagsPassed test inside AfterThePolicy.
    if (InCapsuleHook(Target)) AfterThePolicy(Target, Readings);
  });
}

// A shutdown counts only after the "located" event. "accepted" means no more than that none
// followed; CapsuleOutcome tells apart a boot that ended inside the hook.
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
  // Relies on each check's text putting its conclusion after the last ": ". A further ": " inside
  // the conclusion would cut it short; text without one is returned whole.
  const size_t Colon = Text.rfind(": ");
  return Colon == std::string::npos ? Text : Text.substr(Colon + 2);
}

}  // namespace

// Works in stages, each of which can settle the verdict: find the hook's calls, look in them for
// an update from disk, then read the checks and any shutdown from the first call on.
CapsuleVerdict CapsuleOutcome(const std::vector<TraceEvent> &Events, UINT32 BootMode) {
  CapsuleVerdict V;
  // The capsule hook's calls: [first event, end) of each.
  std::vector<std::pair<size_t, size_t>> Calls;
  for (size_t I = 0; I < Events.size(); ++I) {
    const TraceEvent &E = Events[I];
    if (E.Kind != "hook" || E.Data.value("hook", 0u) != kCapsuleHook || E.Data.value("phase", 0u) != 1) continue;
    // A call stays open to the end of the log until its return is seen: call at 10 and return at
    // 42 give [10, 42). An end still equal to Events.size() later shows that the hook did not
    // return.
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
  // Reads on to the end of the log, not just to the hook's return, so a shutdown after the return
  // still counts as the refusal.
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
      // Strips the "test: " prefix that Check added; the min keeps substr from throwing on a text
      // shorter than that.
      const std::string Text = E.Text.substr(std::min(E.Text.size(), Test.size() + 2));
      // Keeps the first refusal with its full text, while passing checks are shortened to their
      // conclusions and joined with "; ".
      if (!E.Data.value("passes", true) && Failed.empty()) Failed = Test + ": " + Text;
      if (E.Data.value("passes", true)) Passed += (Passed.empty() ? "" : "; ") + Test + ": " + Conclusion(Text);
    }
    if (E.Kind == "reset" && E.Data.value("type", -1) == EfiResetShutdown) {
      Shutdown = true;
      break;
    }
  }
  // A shutdown without a "located" event is not caught here; it is reported as refused below.
  if (!Located && !Shutdown) {
    V.Reason = BootMode == BOOT_ON_FLASH_UPDATE ? "the driver read none of its capsule records: nothing was checked"
                                                : "not a flash-update boot (boot mode " + std::to_string(BootMode) + "): nothing checked";
    return V;
  }
  if (Shutdown) {
    V.Decision = "refused";
    // The refusing test's own words say whether the record mattered.
    V.Reason = Failed.empty() ? NoRecord + "the driver shut the machine down" : Failed;
    return V;
  }
  // Accepted is what a hook call that returned without the refusal says; a boot that ended
  // inside the call (a crash, an endless wait) shows no decision.
  if (Calls.front().second >= Events.size()) {
    // A refusing check may already be in the log, so its text is added, but without the shutdown
    // it does not count as the driver's decision.
    V.Decision = "no decision";
    V.Reason = "the boot ended before hook 0x10015 returned" + (Failed.empty() ? std::string() : "; " + Failed);
    return V;
  }
  // Rests on what the driver did, a return with no shutdown, and not on the results of the checks
  // above.
  V.Decision = "accepted";
  V.Reason = NoRecord + (Passed.empty() ? "no test refused it" : Passed);
  return V;
}

}  // namespace sim
