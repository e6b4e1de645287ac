// Explains the capsule authentication for a person: while the driver runs hook 0x10015 it
// reads MorvatSecurityConfig for the roll-back rule, the secure-flash policy once for the flags
// test and the digest comparison, and MorvatSecurityConfig again when the platform state asks
// for the comparison. Right after each read this model records a "capsule" event per test with
// the values that test compares (versions as numbers, release letters, required and present
// flags, both digests, the SHA-256 of the located image) and what they mean by the rules,
// reading the driver's located image, record and digest and its running build identifier; a
// refusing test's event carries a short "reason". The driver's own decision is what follows:
// the boot goes on, or the refusal sequence runs.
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
