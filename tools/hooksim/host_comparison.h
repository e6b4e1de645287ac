// hooksim --image, after the summary: whether the image's run agreed with the host build's run
// of the same scenario, the check the tests make (tools/hooksim/report_comparison.h), so that a
// user sees it too. hooksim carries the host build's driver beside the emulator and runs it.
#pragma once

#include <string>
#include <vector>

#include "report.h"
#include "sim/boot_runner.h"

namespace hooksim {

// Runs S again with the host build's driver (from then on every boot in this process does) and
// compares the two JSON reports: "Image against the host build: the same ..." in one line, or
// where they part, with the events before it. Options: the run's (--hw records more events).
std::string CompareWithHostBuild(const sim::Scenario &S, const std::vector<sim::BootOutcome> &ImageBoots, const ReportOptions &Options);

}  // namespace hooksim
