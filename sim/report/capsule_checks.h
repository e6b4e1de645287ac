// Explains the capsule authentication for a person. While the driver runs hook 0x10015 it
// reads MorvatSecurityConfig once, after it located the capsule and read its record, and the
// secure-flash policy once; it ends by returning or by starting the refusal. Right after the
// config read this model records a "capsule" event per test the driver made up to there (one
// reading, signed content, steady record, roll-back rule), right after the policy read the
// flags test, and when the hook returns or its first variable write comes, the digest
// requirement, comparison and image binding. Each event carries the values its test compares
// (versions as numbers, release letters, required and present flags, both digests, the image's
// SHA-256) and what they mean by the rules, read from the driver's located image, its reading of
// the record, its digests, its findings about the capsule, its build options (the image's own,
// when an image runs) and its running build identifier; a refusing test's event carries a short
// "reason". The driver's own decision is what follows: the boot goes on, or the refusal
// sequence runs.
#pragma once

#include <string>
#include <vector>

#include "sim/trace/trace.h"
#include "uefi/base.h"

namespace sim {

class Platform;

void WatchCapsuleChecks(Platform &P);

// "accepted", "refused" or "" (no capsule was examined), from a boot's events.
std::string CapsuleDecision(const std::vector<TraceEvent> &Events);

// What became of the update capsule on a boot, told from its events alone, as a flash updater
// would say it: Decision "accepted", "refused", "not examined" or "no decision" (the boot ended
// inside the capsule hook), and the reason (the test that refused it, the tests it passed, or
// why nothing was checked). Shown is false for a boot that
// is no flash-update boot and found no CapsuleUpdateDataHDD: there is nothing to say.
struct CapsuleVerdict {
  bool Shown = false;
  std::string Decision;
  std::string Reason;
};
CapsuleVerdict CapsuleOutcome(const std::vector<TraceEvent> &Events, UINT32 BootMode);

}  // namespace sim
