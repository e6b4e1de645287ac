// What the fuzz targets that run driver code on the simulated platform share: a pristine boot
// for each input (a new platform, the driver's globals as a freshly loaded image has them),
// with the trace switched off, and the checks every input must pass besides the target's own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/firmware/driver_globals.h"
#include "sim/firmware/platform.h"

namespace sim::fuzzing {

// Stops the run with the invariant that broke; libFuzzer keeps the input.
inline void Require(bool Holds, const char *What) {
  if (Holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", What);
  std::abort();
}

// The platform of one input, gone with it (libFuzzer counts memory still held after an input
// as a leak). The trace keeps only misuse events: nothing prints it, and formatting every call
// would cost most of the run.
class Boot {
 public:
  Boot() {
    ResetDriverGlobals();
    Require(DriverGlobalsSize() != 0, "the driver's globals are found (driver_globals_section.h forced into the driver)");
    Platform_ = std::make_unique<Platform>();
    Platform_->Log().Recording = false;
    Platform_->Pool().RecordCallers = false;
    Platform_->AttachDriverGlobals();
  }
  Platform &operator*() { return *Platform_; }
  Platform *operator->() { return Platform_.get(); }

 private:
  std::unique_ptr<Platform> Platform_;
};

// What every boot must leave: no misuse of a service or a device model, no pool buffer but the
// ones marked resident, no free of a buffer the pool never handed out, no image loaded and
// neither started nor unloaded.
inline void RequireNoMisuse(const Platform &P) {
  bool Misused = false;
  for (const TraceEvent &E : P.Log().Events()) {
    if (E.Kind != "misuse") continue;
    std::fprintf(stderr, "misuse: %s\n", E.Text.c_str());
    Misused = true;
  }
  Require(!Misused, "no misuse of a service or a device model");
}

inline void RequireCleanBoot(const Platform &P) {
  RequireNoMisuse(P);
  if (P.Pool().OutstandingNotResident() != 0) std::fprintf(stderr, "pool left allocated:\n%s", P.Pool().LeakReport().c_str());
  Require(P.Pool().OutstandingNotResident() == 0, "the pool balances");
  Require(P.Pool().BadFrees() == 0, "no FreePool of a buffer the pool never handed out");
  Require(P.Images().Leaked().empty(), "every loaded image started or unloaded");
}

}  // namespace sim::fuzzing
