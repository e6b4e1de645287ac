// One boot in a process of its own, the pieces the boot runner and the boot server share: the
// child that plays the boot and sends its record, how the process ended, the outcome read from
// that, and the frames in which a process that forks boots passes their ends on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/boot_runner.h"

namespace sim {

// What a boot's process leaves for its parent in memory they share, kept up to date as the
// boot goes, so that it is there however the process ends: whether driver code was running
// (a crash then is the driver's; else it is the simulator's), and what the boot was doing.
struct ChildState {
  volatile int DriverCalls;    // calls into the driver running (sim/emulation/call_driver.h)
  volatile int DriverFaulted;  // the driver image's processor faulted
  char Doing[240];             // "playing steps[3] (hook 0x10022 phase 1)", NUL-terminated
};

// How a boot's process ended: what the parent reads once it is gone.
struct BootProcessEnd {
  int Status = 0;  // waitpid's
  ChildState State{};
  std::string Errors;
  std::string Record;
};

// Forks the boot's process, waits for it and reads what it left.
BootProcessEnd RunBootProcess(const ScenarioBoot &Boot, const VariableStore &Variables, const BootBody &Body,
                              const RunOptions &Options);
// The outcome of a boot that started from Before.
BootOutcome OutcomeOf(const BootProcessEnd &End, const VariableStore &Before);
// What the next boot starts from (the non-volatile variables), read from the first part of the
// record alone; nullopt when the boot ends the run (a crash, a simulator fault).
std::optional<VariableStore> NextBootVariables(const BootProcessEnd &End);

// A boot's end as one frame on a pipe, and read back; nullopt at the end of the pipe.
std::string FrameOf(const BootProcessEnd &End);
std::optional<BootProcessEnd> ReadFrame(int Fd);

// Reads the frames of S's boots from Fd as they come, telling each to Options.OnBootEnded,
// until the last boot or the one that ends the run. Throws std::runtime_error naming Who (the
// process that sends them) when the frames stop before.
std::vector<BootOutcome> CollectOutcomes(int Fd, const Scenario &S, const RunOptions &Options, const std::string &Who);

// How many times SetBootRunSettings was called in this process: a process forked earlier runs
// boots with other settings when this has changed since.
uint64_t BootRunSettingsChanges();

// An exception's reason in words of the simulator ("out of memory" for std::bad_alloc).
std::string FailureText(const std::exception &E);

}  // namespace sim
