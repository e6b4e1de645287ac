// Explains the capsule authentication for a person: while the driver runs hook 0x10015 it
// reads MorvatSecurityConfig and the secure-flash policy for each of its tests, and right after
// each read this model records a "capsule" event with the values that test compares (versions
// as numbers, release letters, required and present flags, both digests) and what they mean by
// the rules, reading the driver's located record and digest and its running build identifier.
// The driver's own decision is what follows: the boot goes on, or the refusal sequence runs.
#pragma once

#include <string>
#include <vector>

#include "sim/report/trace.h"

namespace sim {

class Platform;

void WatchCapsuleChecks(Platform &P);

// "accepted", "refused" or "" (no capsule was examined), from a boot's events.
std::string CapsuleDecision(const std::vector<TraceEvent> &Events);

}  // namespace sim
