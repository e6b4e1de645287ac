// The driver's writable module globals as one block of memory: every test process starts with
// them as a freshly loaded image has them, and a fuzz target that runs many boots in one
// process puts them back before each, so that no flag, cached pointer or list of an earlier
// input reaches the next (what the boot runner gets from a process per boot).
#pragma once

#include <cstddef>

namespace sim {

// Copies the pristine values back over the driver's globals. The first call (or the first
// SnapshotDriverGlobals) takes the copy, so call it before any driver code has run. The
// firmware table globals are NULL afterwards: attach a platform again.
void ResetDriverGlobals();
// Takes the pristine copy now, if none was taken yet.
void SnapshotDriverGlobals();
// Bytes the driver's writable globals take (both sections, the sanitizer's red zones
// included); 0 in a build without the sections.
size_t DriverGlobalsSize();

}  // namespace sim
