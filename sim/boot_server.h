// The boot server: a process started while the program is still small, before it reads a
// scenario, that forks the boots of the scenarios it is then sent. A process forked for a boot
// copies the page tables of the one it is forked from, so forked from a process that holds a
// parsed scenario of n boots, each boot costs time in n and the run in n^2; the server holds one
// boot at a time, read from the boot's part of the document, and each boot costs the same.
// hooksim starts one; without it RunScenario forks from a process of its own (sim/boot_runner.h),
// which is fine for a few thousand boots.
#pragma once

#include <optional>
#include <vector>

#include "sim/boot_runner.h"

namespace sim {

// Starts the server, with this process's choices of the moment (the driver image, the boot run
// settings, the named keys' seed). Throws std::runtime_error when no process can be made.
void StartBootServer();
// Ends it (it also ends with this process).
void StopBootServer();

// S's boots, run on the server: nullopt when none runs, when S was not read from a document
// (a scenario built in code), or when the process's choices differ from the server's.
std::optional<std::vector<BootOutcome>> RunOnBootServer(const Scenario &S, const RunOptions &Options);

}  // namespace sim
